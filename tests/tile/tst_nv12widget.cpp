// The tile's OpenGL surface on Mesa's software OpenGL, read back with grabFramebuffer:
// black and white levels on both layouts, a real video buffer decoding a colour-bar
// clip into it (bars in place, upright, within a small tolerance of ffmpeg's own RGB),
// the log lines of a surface without a picture, and a move to another window.
#include "media/frame/FrameRecords.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "tile/NV12Widget.h"

#include "../core/LogCapture.h"
#include "../link/MediaClip.h"
#include "tile_test_support.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

constexpr int kNV12 = 23;
constexpr int kPlanar = 0;
// Chroma rows of 213 bytes: every plane row but the luma's is off a 4-byte boundary.
constexpr int kWidth = 426;
constexpr int kHeight = 240;
const char kBarsClip[] = "h264_bars_426x240.h264";
// The same bars in full range (Y 0..255), as many IP cameras send them.
const char kFullBarsClip[] = "h264_bars_full_426x240.h264";

// One picture of constant Y, U, V in the widget's layout.
QByteArray flatPlanes(int format, int w, int h, uchar y, uchar u, uchar v)
{
    const int luma = w * h;
    const int chroma = (w / 2) * (h / 2);
    QByteArray planes(luma + 2 * chroma, char(y));
    if (format == kNV12) {
        for (int i = 0; i < chroma; ++i) {
            planes[luma + 2 * i] = char(u);
            planes[luma + 2 * i + 1] = char(v);
        }
    } else {
        planes.replace(luma, chroma, QByteArray(chroma, char(u)));
        planes.replace(luma + chroma, chroma, QByteArray(chroma, char(v)));
    }
    return planes;
}

std::unique_ptr<KVOVideoFrame> makeFrame(const ClipPacket &p)
{
    DeviceFrameInfo header;
    header.flags = p.key ? 1 : 0;
    return std::make_unique<KVOVideoFrame>(reinterpret_cast<const uint8_t *>(p.data.constData()),
                                           p.data.size(), reinterpret_cast<const uint8_t *>(&header));
}

void showAt(QWidget *widget, int w, int h)
{
    widget->resize(w, h);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget));
}

// Within 0.005 in each channel.
bool near(const QColor &shown, const QColor &expected)
{
    return std::abs(shown.redF() - expected.redF()) <= 0.005 && std::abs(shown.greenF() - expected.greenF()) <= 0.005
           && std::abs(shown.blueF() - expected.blueF()) <= 0.005;
}

QString layoutName(int format)
{
    return format == kNV12 ? QStringLiteral("nv12") : QStringLiteral("planar");
}

struct Comparison {
    int flat = 0;      // pixels compared: the reference is flat around them
    int worst = 0;     // largest channel difference there
    double mean = 0;   // mean channel difference there
    double meanAll = 0; // mean channel difference over the whole picture
};

// Compares where ffmpeg's picture is flat within 3 pixels: at bar edges the two
// chroma upsamplings (ffmpeg repeats, the texture interpolates) differ by design.
Comparison compareToReference(const QImage &shown, const uchar *rgb, int w, int h)
{
    Comparison c;
    auto ref = [&](int x, int y, int ch) { return int(rgb[(qint64(y) * w + x) * 3 + ch]); };
    double sum = 0;
    double sumAll = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb px = shown.pixel(x, y);
            sumAll += std::abs(qRed(px) - ref(x, y, 0)) + std::abs(qGreen(px) - ref(x, y, 1))
                      + std::abs(qBlue(px) - ref(x, y, 2));
        }
    }
    c.meanAll = sumAll / (3.0 * w * h);
    for (int y = 3; y < h - 3; ++y) {
        for (int x = 3; x < w - 3; ++x) {
            bool flat = true;
            for (int ch = 0; ch < 3 && flat; ++ch) {
                int lo = 255, hi = 0;
                for (int dy = -3; dy <= 3; ++dy) {
                    for (int dx = -3; dx <= 3; ++dx) {
                        const int value = ref(x + dx, y + dy, ch);
                        lo = std::min(lo, value);
                        hi = std::max(hi, value);
                    }
                }
                flat = hi - lo <= 12;
            }
            if (!flat)
                continue;
            const QRgb px = shown.pixel(x, y);
            const int d[3] = {std::abs(qRed(px) - ref(x, y, 0)), std::abs(qGreen(px) - ref(x, y, 1)),
                              std::abs(qBlue(px) - ref(x, y, 2))};
            for (int ch = 0; ch < 3; ++ch) {
                c.worst = std::max(c.worst, d[ch]);
                sum += d[ch];
            }
            ++c.flat;
        }
    }
    c.mean = c.flat ? sum / (3.0 * c.flat) : 0;
    return c;
}

} // namespace

Q_DECLARE_METATYPE(VideoBuffer::Mode)

class TestNV12Widget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        LogCapture::install();
        NV12Widget probe(kNV12);
        showAt(&probe, 64, 64);
        QVERIFY2(probe.context() && probe.context()->isValid(), "no OpenGL on this display");
        qInfo("OpenGL: %s", reinterpret_cast<const char *>(
                                 probe.context()->functions()->glGetString(GL_RENDERER)));
    }

    void levels_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("u");
        QTest::addColumn<int>("v");
        QTest::addColumn<QColor>("expected");
        for (int format : {kNV12, kPlanar}) {
            const QByteArray name = layoutName(format).toLatin1();
            QTest::newRow(name + " black") << format << 16 << 128 << 128 << QColor(0, 0, 0);
            QTest::newRow(name + " white") << format << 235 << 128 << 128 << QColor(255, 255, 255);
            // BT.601 limited range red and blue: U and V each in their place.
            QTest::newRow(name + " red") << format << 81 << 90 << 240 << QColor(255, 0, 0);
            QTest::newRow(name + " blue") << format << 41 << 240 << 110 << QColor(0, 0, 255);
        }
    }

    // Every pixel within 0.005 of the expected colour.
    void levels()
    {
        QFETCH(int, format);
        QFETCH(int, y);
        QFETCH(int, u);
        QFETCH(int, v);
        QFETCH(QColor, expected);
        NV12Widget widget(format);
        showAt(&widget, kWidth, kHeight);
        // A grey frame first, then the one to measure in the same planes: a depth test
        // left on would keep the second frame out.
        QByteArray planes = flatPlanes(format, kWidth, kHeight, 128, 128, 128);
        QVERIFY(widget.handOver()->started(reinterpret_cast<uint8_t *>(planes.data()), kWidth, kHeight));
        widget.NewFrame();
        QVERIFY(widget.grabFramebuffer().pixelColor(kWidth / 2, kHeight / 2).red() > 100);
        {
            std::lock_guard<std::mutex> lock(widget.handOver()->lock());
            const QByteArray next = flatPlanes(format, kWidth, kHeight, uchar(y), uchar(u), uchar(v));
            std::copy(next.begin(), next.end(), planes.begin());
        }
        for (int round = 0; round < 2; ++round) {
            widget.NewFrame();
            const QImage shown = widget.grabFramebuffer();
            QCOMPARE(shown.size(), QSize(kWidth, kHeight));
            double worst = 0;
            for (int py = 0; py < shown.height(); ++py) {
                for (int px = 0; px < shown.width(); ++px) {
                    const QColor c = shown.pixelColor(px, py);
                    worst = std::max({worst, std::abs(c.redF() - expected.redF()),
                                      std::abs(c.greenF() - expected.greenF()),
                                      std::abs(c.blueF() - expected.blueF())});
                }
            }
            QVERIFY2(worst <= 0.005, qPrintable(QStringLiteral("off by %1 (%2)")
                                                    .arg(worst)
                                                    .arg(shown.pixelColor(kWidth / 2, kHeight / 2).name())));
        }
        QVERIFY(widget.handOver()->stopped());
    }

    void colourBars_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<VideoBuffer::Mode>("mode");
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<int>("worstAllowed");
        const QStringList clips{QString(kBarsClip), QString(kFullBarsClip),
                                // Streams the planes cannot carry as they are, converted on
                                // the way; 4:4:4 loses chroma detail at the bar edges.
                                QStringLiteral("h264_bars_yuv422p_426x240.h264"),
                                QStringLiteral("h264_bars_yuv444p_426x240.h264"),
                                QStringLiteral("h264_bars_yuv420p10le_426x240.h264"),
                                QStringLiteral("h265_bars_gray_426x240.h265")};
        for (const QString &clip : clips) {
            const int worst = clip.contains(QLatin1String("444")) ? 8 : 4;
            QTest::newRow(qPrintable(QStringLiteral("nv12, ") + clip)) << kNV12 << VideoBuffer::Mode::Hardware << clip << worst;
            QTest::newRow(qPrintable(QStringLiteral("planar, ") + clip))
                << kPlanar << VideoBuffer::Mode::SoftwareRender << clip << worst;
        }
    }

    // A real video buffer decodes the clip into the widget; the picture read back
    // matches ffmpeg's own RGB of the same frame.
    void colourBars()
    {
        QFETCH(int, format);
        QFETCH(VideoBuffer::Mode, mode);
        QFETCH(QString, clipName);
        QFETCH(int, worstAllowed);
        const QVector<ClipPacket> clip = loadClip(clipName);
        QVERIFY(clip.size() >= 10);
        constexpr int kFrames = 8;
        // ffmpeg's conversion with exact rounding and interpolated chroma, as a texture
        // samples it; its fast default rounds the same matrix a few levels off.
        const QByteArray reference = ffmpegRaw(
            clipName,
            {QStringLiteral("-frames:v"), QString::number(kFrames), QStringLiteral("-sws_flags"),
             QStringLiteral("bilinear+accurate_rnd+full_chroma_int+bitexact"), QStringLiteral("-pix_fmt"),
             QStringLiteral("rgb24")});
        const int frameBytes = kWidth * kHeight * 3;
        QCOMPARE(reference.size(), kFrames * frameBytes);

        NV12Widget widget(format);
        showAt(&widget, kWidth, kHeight);
        LogCapture::clear();
        VideoBuffer buffer(clipName.endsWith(QLatin1String(".h265")), QByteArray(), &widget, mode);
        for (int i = 0; i < kFrames; ++i) {
            auto frame = makeFrame(clip[i]);
            bool decoded = false;
            buffer.decodeFrame(frame.get(), decoded, false);
            QVERIFY2(decoded, qPrintable(QStringLiteral("frame %1").arg(i)));
            QCOMPARE(frame->width, kWidth);
            QCOMPARE(frame->height, kHeight);
            widget.NewFrame();
        }
        // A conversion the planes need is said once, not per frame.
        QVERIFY(LogCapture::count(QStringLiteral("converted to yuv420p")) <= 1);
        QCOMPARE(LogCapture::count(QStringLiteral("unsupported picture")), 0);
        const QImage shown = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), QSize(kWidth, kHeight));
        const QString name = layoutName(format) + QLatin1Char('_') + clipName.section(QLatin1Char('.'), 0, 0);
        QVERIFY(shown.save(screensDir() + QStringLiteral("/nv12widget_bars_") + name + QStringLiteral(".png")));
        const auto *last = reinterpret_cast<const uchar *>(reference.constData()) + (kFrames - 1) * frameBytes;
        QImage(last, kWidth, kHeight, kWidth * 3, QImage::Format_RGB888)
            .save(screensDir() + QStringLiteral("/nv12widget_ffmpeg_") + clipName.section(QLatin1Char('.'), 0, 0)
                  + QStringLiteral(".png"));

        const Comparison c = compareToReference(shown, last, kWidth, kHeight);
        const QString figures = QStringLiteral("%1 flat pixels, worst %2, mean %3; mean over all %4")
                                    .arg(c.flat)
                                    .arg(c.worst)
                                    .arg(c.mean, 0, 'f', 2)
                                    .arg(c.meanAll, 0, 'f', 2);
        qInfo("%s: %s", qPrintable(name), qPrintable(figures));
        // Most of the picture is flat bars; upside down, mirrored or skewed it would
        // differ by far more than rounding there.
        QVERIFY2(c.flat > kWidth * kHeight / 2, qPrintable(figures));
        QVERIFY2(c.worst <= worstAllowed, qPrintable(figures));
        QVERIFY2(c.mean <= 0.5, qPrintable(figures));
        QVERIFY2(c.meanAll <= 1.5, qPrintable(figures));
    }

    // A picture of odd width, its chroma rows of w / 2 samples in the surface's
    // layout (NV12: U/V rows w bytes apart), drawn alike on both layouts and compared
    // with ffmpeg's RGB of the same picture.
    void oddWidthBars_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("nv12") << kNV12;
        QTest::newRow("planar") << kPlanar;
    }
    void oddWidthBars()
    {
        QFETCH(int, format);
        constexpr int w = 427;
        constexpr int h = 240;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString yuvFile = dir.filePath(QStringLiteral("bars_427x240.yuv"));
        auto ffmpeg = [](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral(KVO_FFMPEG_PROGRAM), QStringList{"-v", "error", "-nostdin", "-y"} + args);
            return p.waitForFinished(120000) && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("failed");
        };
        // The clip: one picture of colour bars, 4:2:0 with chroma rows of (w + 1) / 2.
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", QStringLiteral("smptebars=size=%1x%2:rate=20").arg(w).arg(h),
                        "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", yuvFile})
                    .isEmpty());
        QFile file(yuvFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray yuv = file.readAll();
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        QCOMPARE(yuv.size(), w * h + 2 * cw * ch);
        const QByteArray rgb = ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", QStringLiteral("%1x%2").arg(w).arg(h),
                                       "-i", yuvFile, "-sws_flags", "bilinear+accurate_rnd+full_chroma_int+bitexact",
                                       "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
        QCOMPARE(rgb.size(), w * h * 3);

        // The planes as the video buffer writes them: w / 2 chroma samples a row.
        const auto *u = reinterpret_cast<const uchar *>(yuv.constData()) + w * h;
        const auto *v = u + cw * ch;
        QByteArray planes = yuv.left(w * h);
        if (format == kNV12) {
            QByteArray rowBytes(w, char(0));
            for (int y = 0; y < h / 2; ++y) {
                for (int x = 0; x < w / 2; ++x) {
                    rowBytes[2 * x] = char(u[y * cw + x]);
                    rowBytes[2 * x + 1] = char(v[y * cw + x]);
                }
                rowBytes[w - 1] = char(u[y * cw + w / 2]); // the spare byte: the next U
                planes += rowBytes;
            }
        } else {
            for (const uchar *plane : {u, v})
                for (int y = 0; y < h / 2; ++y)
                    planes += QByteArray(reinterpret_cast<const char *>(plane + y * cw), w / 2);
        }

        NV12Widget widget(format);
        showAt(&widget, w, h);
        QVERIFY(widget.handOver()->started(reinterpret_cast<uint8_t *>(planes.data()), w, h));
        widget.NewFrame();
        const QImage shown = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), QSize(w, h));
        QVERIFY(shown.save(screensDir() + QStringLiteral("/nv12widget_odd_width_") + layoutName(format)
                           + QStringLiteral(".png")));
        const Comparison c = compareToReference(shown, reinterpret_cast<const uchar *>(rgb.constData()), w, h);
        const QString figures = QStringLiteral("%1 flat pixels, worst %2, mean %3; mean over all %4")
                                    .arg(c.flat)
                                    .arg(c.worst)
                                    .arg(c.mean, 0, 'f', 2)
                                    .arg(c.meanAll, 0, 'f', 2);
        qInfo("%s odd width: %s", qPrintable(layoutName(format)), qPrintable(figures));
        QVERIFY2(c.flat > w * h / 2, qPrintable(figures));
        QVERIFY2(c.worst <= 4, qPrintable(figures));
        QVERIFY2(c.mean <= 0.5, qPrintable(figures));
        // w / 2 chroma samples spread over an odd width sit up to half a pixel off
        // ffmpeg's (w + 1) / 2 at the bar edges; skewed rows would differ by tens.
        QVERIFY2(c.meanAll <= 2.5, qPrintable(figures));
        QVERIFY(widget.handOver()->stopped());
    }

    void logLines()
    {
        NV12Widget widget(kNV12);
        showAt(&widget, 64, 64);
        LogCapture::clear();
        widget.NewFrame();
        QCOMPARE(LogCapture::count(QStringLiteral("new frame gl is not started")), 1);
        widget.grabFramebuffer();
        QVERIFY(LogCapture::count(QStringLiteral("gl is not started")) >= 2);

        // Started without planes: nothing drawn, both ends say so.
        QVERIFY(widget.handOver()->started(nullptr, 0, 0));
        LogCapture::clear();
        widget.NewFrame();
        QCOMPARE(LogCapture::count(QStringLiteral("new frame gl is null")), 1);
        widget.grabFramebuffer();
        QVERIFY(LogCapture::count(QStringLiteral("paintGL is null 0 0")) >= 1);

        // Stopped after a picture: no more drawing from the planes.
        QByteArray planes = flatPlanes(kNV12, 64, 64, 235, 128, 128);
        QVERIFY(widget.handOver()->started(reinterpret_cast<uint8_t *>(planes.data()), 64, 64));
        LogCapture::clear();
        widget.NewFrame();
        QCOMPARE(widget.grabFramebuffer().pixelColor(32, 32), QColor(255, 255, 255));
        QCOMPARE(LogCapture::count(QStringLiteral("gl is not started")), 0);
        QVERIFY(widget.handOver()->stopped());
        widget.NewFrame();
        QCOMPARE(LogCapture::count(QStringLiteral("new frame gl is not started")), 1);
        widget.grabFramebuffer();
        QVERIFY(LogCapture::count(QStringLiteral("gl is not started")) >= 2);
    }

    // Moved into another window the widget gets a new context and still draws.
    void newWindow_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("nv12") << kNV12;
        QTest::newRow("planar") << kPlanar;
    }
    void newWindow()
    {
        QFETCH(int, format);
        QWidget first;
        auto *firstLayout = new QVBoxLayout(&first);
        firstLayout->setContentsMargins(0, 0, 0, 0);
        auto *widget = new NV12Widget(format, &first);
        firstLayout->addWidget(widget);
        showAt(&first, 120, 80);
        QByteArray planes = flatPlanes(format, 120, 80, 81, 90, 240);
        QVERIFY(widget->handOver()->started(reinterpret_cast<uint8_t *>(planes.data()), 120, 80));
        widget->NewFrame();
        QVERIFY2(near(widget->grabFramebuffer().pixelColor(60, 40), Qt::red),
                 qPrintable(widget->grabFramebuffer().pixelColor(60, 40).name()));

        QWidget second;
        auto *secondLayout = new QVBoxLayout(&second);
        secondLayout->setContentsMargins(0, 0, 0, 0);
        secondLayout->addWidget(widget);
        showAt(&second, 120, 80);
        first.hide();
        widget->NewFrame();
        QVERIFY2(near(widget->grabFramebuffer().pixelColor(60, 40), Qt::red),
                 qPrintable(widget->grabFramebuffer().pixelColor(60, 40).name()));
        delete widget;
    }
};

KVO_GUI_TEST_MAIN(TestNV12Widget)
#include "tst_nv12widget.moc"
