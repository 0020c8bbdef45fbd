#include "tile/NV12Widget.h"

#include "core/FunctionTrace.h"
#include "tile/NV12Renderer.h"

#include <QOpenGLContext>

#include <mutex>

NV12Widget::NV12Widget(int pixelFormat, QWidget *parent)
    : QOpenGLWidget(nullptr),
      renderer_(new NV12Renderer)
{
    FunctionTrace trace(QStringLiteral("NV12Widget::NV12Widget"));
    Q_UNUSED(parent)
    renderer_->setPixelFormat(pixelFormat);
}

NV12Widget::~NV12Widget()
{
    FunctionTrace trace(QStringLiteral("NV12Widget::~NV12Widget"));
    // First of all: once this returns no decoding thread is inside Started or Stoped
    // or writing the planes for us, and none will call again, whoever still holds the
    // hand-over.
    detach();
    // The base class destroys the context after this body: no slot of ours may run then.
    if (QOpenGLContext *ctx = context())
        disconnect(ctx, nullptr, this, nullptr);
    releaseGL();
    delete renderer_;
    renderer_ = nullptr;
}

int NV12Widget::pixelFormat() const
{
    return renderer_ ? renderer_->pixelFormat() : 0;
}

void NV12Widget::Started(uint8_t *p, int w, int h)
{
    frameData_ = p;
    width_ = w;
    height_ = h;
    started_ = true;
}

void NV12Widget::setFullRange(bool full)
{
    fullRange_ = full;
}

void NV12Widget::Stoped()
{
    started_ = false;
}

void NV12Widget::NewFrame()
{
    if (!renderer_) {
        qCritical("new frame render is null");
        return;
    }
    bool started;
    bool valid;
    {
        std::lock_guard<std::mutex> lock(handOver()->lock());
        started = started_;
        valid = frameData_ && width_ > 0 && height_ > 0;
    }
    if (!started) {
        qWarning("new frame gl is not started");
        return;
    }
    if (!valid) {
        qWarning("new frame gl is null");
        return;
    }
    update();
}

void NV12Widget::initializeGL()
{
    FunctionTrace trace(QStringLiteral("NV12Widget::initializeGL"));
    if (!renderer_)
        return;
    // A move to another window replaces the context: free what lives in the old one
    // while it is still there; initializeGL then runs again in the new one.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &NV12Widget::releaseGL,
            Qt::UniqueConnection);
    renderer_->initialize();
}

void NV12Widget::paintGL()
{
    if (!renderer_) {
        qCritical("render is null");
        return;
    }
    std::unique_lock<std::mutex> lock(handOver()->lock());
    if (!started_) {
        lock.unlock();
        qWarning("gl is not started");
        return;
    }
    if (!frameData_ || width_ <= 0 || height_ <= 0) {
        const int w = width_;
        const int h = height_;
        lock.unlock();
        qWarning("paintGL is null %d %d", w, h);
        return;
    }
    // Uploaded under the lock: the buffer neither writes, grows nor frees the planes
    // until the textures hold their copy.
    renderer_->setFullRange(fullRange_);
    renderer_->render(frameData_, width_, height_);
}

void NV12Widget::releaseGL()
{
    if (!renderer_ || !context())
        return;
    makeCurrent();
    renderer_->release();
    doneCurrent();
}
