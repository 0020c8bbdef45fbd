#pragma once
#include "kvowidgets_global.h"

#include <QFrame>
#include <QPixmap>
#include <QPointer>

class QLabel;
class QPropertyAnimation;
class QTimer;
class QVBoxLayout;

// Returns copies of pixmaps with some or all corners rounded.
class KVOWIDGETS_EXPORT QPixmapUtility
{
public:
    // The corners to round; the others stay square. Any value above AllCorners
    // rounds all four as well.
    enum WhichCorners : int {
        TopLeftCorner = 0,
        TopRightCorner = 1,
        BottomLeftCorner = 2,
        BottomRightCorner = 3,
        TopCorners = 4,
        BottomCorners = 5,
        LeftCorners = 6,
        RightCorners = 7,
        AllCorners = 8,
    };

    // A null source comes back unchanged.
    static QPixmap makeRounded(const QPixmap &source, int radius, WhichCorners corners);
};

// The short-lived card that confirms a saved picture or clip: it appears over the
// anchor, flies to the lower-left corner of the parent window, stays a second and
// deletes itself. Create it with new and call show at once. Given the folder the file
// went to, the card names it, stays long enough to be read (longer while the pointer
// is on it) and a click on it opens the folder.
class KVOWIDGETS_EXPORT PhotoSnapshot : public QFrame
{
public:
    PhotoSnapshot(const QPixmap &picture, const QString &caption, QWidget *parent, QWidget *anchor);
    ~PhotoSnapshot() override;

    // The folder the saved file is in; call before show.
    void setFolder(const QString &folder);
    QString folder() const { return m_folder; }

    // Runs the fly-in and returns when it is over; the toast then closes and deletes
    // itself a second later.
    void show();

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void enterEvent(QEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_thumbnail = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_folderLabel = nullptr; // only with a folder
    QString m_folder;
    bool m_landed = false;
    QTimer *m_closeTimer = nullptr;
    QPropertyAnimation *m_animation = nullptr;
    // Not owned; guarded so a window closed before show does not leave them dangling.
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_parent;
    QPixmap m_picture;
};
