#pragma once
// One camera's tile in the grid. It borrows its camera client and never frees it.
//
// For now the tile only shows the camera's name on black, goes full screen on a
// double click or F11 and keeps its recording flag; live video and the controls
// come with the tile view.

#include <QLabel>

class VuCameraClient;

class VuCameraWidget : public QLabel
{
    Q_OBJECT

public:
    VuCameraWidget(VuCameraClient *client, QWidget *parent = nullptr);
    ~VuCameraWidget() override;

    VuCameraClient *cameraClient() const { return m_client; }
    // Whether the tile shows itself full screen.
    bool isFullScreenEx() const { return m_fullScreen; }

    // Recording into an mp4 file through the client; ending it is what the window's
    // close and sign-out do with every tile first.
    bool isRecording() const { return m_recording; }
    void startRecording(const QString &filePath);
    void endRecording();

signals:
    void enterFullscreen();
    void leaveFullscreen();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Wheel turns belong to the tile (zoom), never to the grid's paging.
    void wheelEvent(QWheelEvent *event) override;

private:
    void toggleFullScreen();

    VuCameraClient *m_client = nullptr;
    bool m_fullScreen = false;
    bool m_recording = false;
};
