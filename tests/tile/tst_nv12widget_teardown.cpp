// The OpenGL surface deleted while a real video buffer keeps decoding into it on another
// thread, as when a playing tile's page goes: nothing of the widget is touched after it
// has gone (AddressSanitizer) and the planes, pointer, size and started flag are never
// shared without the hand-over's lock (ThreadSanitizer).
// GoogleTest rather than QtTest: QtTest's watchdog thread synchronises inside Qt, where
// the thread checker cannot see it.
#include "media/frame/FrameRecords.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "tile/NV12Widget.h"

#include "../link/MediaClip.h"
#include "../support/PrivateDisplay.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// Stands in for the camera client: it signals each written frame from the decoding
// thread, and the tile's slot (here the widget's own) runs queued on the GUI thread.
class FrameRelay : public QObject
{
    Q_OBJECT
signals:
    void frameWritten();
};

namespace {

constexpr int kNV12 = 23;
constexpr int kPlanar = 0;
const char kClip[] = "h264_bars_426x240.h264";

// The receiving thread of a camera link: decodes the clip round and round into the
// buffer and reports each frame, until stopped.
class Receiver
{
public:
    Receiver(VideoBuffer *buffer, FrameRelay *relay, const QVector<ClipPacket> &clip)
        : thread_([this, buffer, relay, clip] {
              for (int i = 0; !stop_; i = (i + 1) % clip.size()) {
                  DeviceFrameInfo header;
                  header.flags = clip[i].key ? 1 : 0;
                  KVOVideoFrame frame(reinterpret_cast<const uint8_t *>(clip[i].data.constData()),
                                      clip[i].data.size(), reinterpret_cast<const uint8_t *>(&header));
                  bool decoded = false;
                  buffer->decodeFrame(&frame, decoded, false);
                  if (decoded) {
                      ++decoded_;
                      emit relay->frameWritten();
                  }
              }
          })
    {
    }
    ~Receiver() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int decoded() const { return decoded_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> decoded_{0};
    std::thread thread_;
};

// The part of a tile page that holds the surface: a window with the widget in a layout.
struct Page {
    explicit Page(int format)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        widget = new NV12Widget(format, &window);
        layout->addWidget(widget);
        window.resize(426, 240);
    }
    QWidget window;
    QPointer<NV12Widget> widget;
};

bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 60000);
}

// Whether the picture shows the bars rather than the clear colour.
bool showsBars(const QImage &image)
{
    if (image.isNull())
        return false;
    const QColor yellow = image.pixelColor(image.width() * 3 / 14, image.height() / 3);
    const QColor blue = image.pixelColor(image.width() * 13 / 14, image.height() / 3);
    return yellow.red() > 150 && yellow.green() > 150 && yellow.blue() < 60 && blue.blue() > 150
           && blue.red() < 60;
}

struct Layout {
    int format;
    VideoBuffer::Mode mode;
    const char *name;
};

class NV12WidgetTeardown : public ::testing::TestWithParam<Layout>
{
};

// Deleted while painting from a buffer that goes on decoding: the buffer writes on into
// its planes, calls in no more, and is destroyed long after the widget.
TEST_P(NV12WidgetTeardown, WidgetGoesWhileFramesArrive)
{
    const QVector<ClipPacket> clip = loadClip(QLatin1String(kClip));
    ASSERT_GE(clip.size(), 10);
    for (int round = 0; round < 3; ++round) {
        FrameRelay relay;
        auto page = std::make_unique<Page>(GetParam().format);
        page->window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page->window));
        QObject::connect(&relay, &FrameRelay::frameWritten, page->widget.data(), &NV12Widget::NewFrame);
        auto buffer = std::make_unique<VideoBuffer>(false, QByteArray(), page->widget.data(), GetParam().mode);
        Receiver receiver(buffer.get(), &relay, clip);

        // Painted from the planes while they are being written.
        const int target = 5 + 10 * round;
        ASSERT_TRUE(waitFor([&] { return receiver.decoded() >= target; }));
        ASSERT_TRUE(waitFor([&] { return showsBars(page->widget->grabFramebuffer()); }));

        // The page goes, with frames still being written and their repaints queued.
        page.reset();
        const int after = receiver.decoded();
        ASSERT_TRUE(waitFor([&] { return receiver.decoded() >= after + 10; }));
        QCoreApplication::processEvents();
        receiver.stop();
        buffer.reset();
    }
}

// Deleted before it was ever shown (no OpenGL context yet) while frames arrive.
TEST_P(NV12WidgetTeardown, HiddenWidgetGoesWhileFramesArrive)
{
    const QVector<ClipPacket> clip = loadClip(QLatin1String(kClip));
    ASSERT_GE(clip.size(), 10);
    FrameRelay relay;
    auto page = std::make_unique<Page>(GetParam().format);
    QObject::connect(&relay, &FrameRelay::frameWritten, page->widget.data(), &NV12Widget::NewFrame);
    auto buffer = std::make_unique<VideoBuffer>(false, QByteArray(), page->widget.data(), GetParam().mode);
    Receiver receiver(buffer.get(), &relay, clip);
    ASSERT_TRUE(waitFor([&] { return receiver.decoded() >= 5; }));
    page.reset();
    const int after = receiver.decoded();
    ASSERT_TRUE(waitFor([&] { return receiver.decoded() >= after + 5; }));
    receiver.stop();
    buffer.reset();
}

// The usual order: the buffer goes first (its last call stops the widget), then the
// widget, which paints nothing from the freed planes.
TEST_P(NV12WidgetTeardown, BufferGoesFirst)
{
    const QVector<ClipPacket> clip = loadClip(QLatin1String(kClip));
    ASSERT_GE(clip.size(), 10);
    FrameRelay relay;
    Page page(GetParam().format);
    page.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.window));
    QObject::connect(&relay, &FrameRelay::frameWritten, page.widget.data(), &NV12Widget::NewFrame);
    auto buffer = std::make_unique<VideoBuffer>(false, QByteArray(), page.widget.data(), GetParam().mode);
    {
        Receiver receiver(buffer.get(), &relay, clip);
        ASSERT_TRUE(waitFor([&] { return receiver.decoded() >= 5; }));
        ASSERT_TRUE(waitFor([&] { return showsBars(page.widget->grabFramebuffer()); }));
    }
    buffer.reset();
    // Repaints still queued, and one asked for now, find the widget stopped.
    page.widget->NewFrame();
    page.widget->grabFramebuffer();
    QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(Layouts, NV12WidgetTeardown,
                         ::testing::Values(Layout{kNV12, VideoBuffer::Mode::Hardware, "nv12"},
                                           Layout{kPlanar, VideoBuffer::Mode::SoftwareRender, "planar"}),
                         [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv)
{
    PrivateDisplay display;
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}

#include "tst_nv12widget_teardown.moc"
