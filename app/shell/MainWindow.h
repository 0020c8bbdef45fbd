#pragma once
// The program's only top-level window: frameless, with its own title row.
// The camera grid, pages and menus grow inside it.

#include <QLabel>

class QPushButton;
class QShowEvent;

// True while the zoom button is on: the grid does not page with the wheel
// and the tiles zoom without Ctrl.
extern bool zoomModeEnabled;

class MainWindow : public QLabel
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The start-up check: for now it goes straight on to the window's
    // initialisation.
    void checkVersion();

signals:
    // Emitted once the window has first shown the account's camera list.
    void signalInitCompleted();

public slots:
    void slotQPushButtonZoomClicked(bool canZoom);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void init();

    bool m_zoom = false;
    QPushButton *m_zoomButton = nullptr;
};
