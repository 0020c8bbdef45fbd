#pragma once
// The program's only top-level window: frameless, with its own title row.
// The camera grid, pages and menus grow inside it.

#include <QLabel>

#include "tile/ZoomMode.h"

class QPushButton;
class QShowEvent;
class VersionUpdater;

class MainWindow : public QLabel
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The start-up update check: reads what the last check stored (a new check may
    // run in the background), then prompts for a newer version when its policy asks
    // for it, and goes on to the window's initialisation.
    void checkVersion();

signals:
    // Emitted once the window has first shown the account's camera list.
    void signalInitCompleted();

public slots:
    void slotQPushButtonZoomClicked(bool canZoom);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void promptUpdate();
    void init();

    VersionUpdater *m_updater = nullptr;
    bool m_zoom = false;
    QPushButton *m_zoomButton = nullptr;
};
