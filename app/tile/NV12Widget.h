#pragma once
// The OpenGL surface a camera tile shows decoded video on: the camera link's video
// buffer hands it a plane buffer (Started) and takes it back (Stoped) from its decoding
// thread, through the buffer's hand-over; the tile asks for a repaint per new frame
// (NewFrame) on the GUI thread. The pointer, size and started flag are read and written
// only under the hand-over's lock, and painting uploads the planes under it, so the
// buffer never writes or frees them meanwhile. The destructor detaches first.

#include "media/video/VideoSurface.h"

#include <QOpenGLWidget>

#include <cstdint>

class NV12Renderer;

class NV12Widget : public QOpenGLWidget, public NV12Surface
{
    Q_OBJECT
public:
    // pixelFormat: 23 for NV12 planes, 0 for planar YUV 4:2:0. The parent is not used:
    // the tile puts the widget in a layout, which parents it.
    explicit NV12Widget(int pixelFormat, QWidget *parent = nullptr);
    ~NV12Widget() override;

    int pixelFormat() const;

public slots:
    // The decoding thread, under the hand-over's lock.
    void Started(uint8_t *p, int w, int h) override;
    void Stoped() override;
    void setFullRange(bool full) override;
    // The GUI thread: a new frame has been written into the planes.
    void NewFrame();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void releaseGL();

    NV12Renderer *renderer_ = nullptr;
    // Guarded by the hand-over's lock.
    uint8_t *frameData_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool started_ = false;
    bool fullRange_ = false;
};
