#pragma once
// Opens the first-run guide once the main window has shown its first camera
// list: the manifest of the current language beside the program is shown
// once and then deleted; where the user cannot delete it, the per-user
// settings remember that the guide was shown, so it shows once per user.

#include <QObject>
#include <QString>

#include <functional>

class GuideWindow;
class QWidget;

// The manifest in `folder` for the language pack named `languagePackName`:
// English for "English", Chinese for any other name - an empty name (no
// pack) included.
QString guideManifestPath(const QString &folder, const QString &languagePackName);

// Shows the guide over the target when the chosen manifest exists in the
// folder (empty: the program folder), then deletes both manifests. Returns
// the guide (it deletes itself when dismissed), or null when nothing showed.
GuideWindow *showGuide(QWidget *target, const QString &languagePackName, const QString &folder = QString());

// Context object of main's connection to MainWindow::signalInitCompleted.
class InitCompletedHandler : public QObject
{
public:
    // `languagePackName` gives the current pack's name, empty without one.
    explicit InitCompletedHandler(std::function<QString()> languagePackName, QObject *parent = nullptr);
    void onInitCompleted();

private:
    std::function<QString()> m_languagePackName;
};
