// Frames per second on one core of: bare libavcodec (one thread, send/receive) + swscale
// to 1920x1080 RGB24 bilinear, and the video buffer's software path fed with the same
// access units: clear, whole layout and partial layout, each ending with push and pop.
#include "media/crypto/FrameDecrypt.h"
#include "media/frame/FrameRecords.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "media/video/VideoSurface.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QVector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
#include <libavutil/imgutils.h>
}

namespace {

// Measures what the video buffer adds over plain libavcodec loops and prints it as ratios of CPU
// time. Before its timed loop, each benchmark takes its stream from a cache that cuts the file
// into access units and prepares both encrypted forms, so neither file reading nor encryption is
// timed. The reporter stores CPU time per iteration under a name built from the function and its
// arguments, and main looks the same names up to divide BM_Buffer by BM_Bare and BM_BufferPlanes
// by BM_BareDecode. The position in this list is the clip argument of all the benchmarks, so it
// ties together file, codec, result name and printed row.
const char *const kClips[] = {"h264_360p.h264", "h265_360p.h265", "h264_1080p.h264", "h265_1080p.h265"};

// The three lists run in parallel: the same index is the same access unit in each, so the layouts
// are compared on identical pictures.
struct Clip {
    QVector<QByteArray> units;   // clear access units
    QVector<QByteArray> whole;   // nonce + ChaCha20 of the whole unit
    QVector<QByteArray> partial; // nonce, NAL table, partly encrypted unit
};

// 32 bytes is the key length ChaCha20 takes. The encryption here and the buffers under test must
// use the same key, or decryption yields garbage.
QByteArray key()
{
    return QByteArray(32, char(0x5c));
}

// Builds nonce (8 bytes), unit count (1 byte), an offset and length pair per NAL unit (4 bytes
// each, little-endian), then the payload. Offsets count from the start of the payload, not of the
// frame. With two units the payload therefore begins at 8 + 1 + 2 * 8 = 25.
QByteArray encryptPartial(const QByteArray &au, uint64_t n)
{
    QByteArray nonce(8, 0);
    for (int i = 0; i < 8; ++i)
        nonce[i] = char(n >> (8 * i));
    QVector<QPair<int, int>> units;
    QVector<int> starts;
    // Finds start codes 00 00 01 and counts a zero just before one as part of it. For 00 00 00 01
    // at the start, the match comes at i = 1 and the unit is recorded at 0. The extra i += 2 steps
    // past the code just matched.
    for (int i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.append(i > 0 && au[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    // A unit runs up to the next start, the last one to the end of the data, so its length
    // includes its own start code.
    for (int i = 0; i < starts.size(); ++i)
        units.append({starts[i], (i + 1 < starts.size() ? starts[i + 1] : au.size()) - starts[i]});
    unsigned char ks[16];
    const QByteArray k = key();
    crypto_stream_chacha20(ks, 16, reinterpret_cast<const unsigned char *>(nonce.constData()),
                           reinterpret_cast<const unsigned char *>(k.constData()));
    QByteArray payload = au;
    QByteArray frame = nonce;
    frame.append(char(units.size()));
    for (const auto &u : units) {
        for (int v : {u.first, u.second})
            for (int b = 0; b < 4; ++b)
                frame.append(char((uint32_t(v) >> (8 * b)) & 0xff));
        // Only 16 bytes in every 160 are encrypted, from byte 32 of the unit on, each block with
        // the same 16 keystream bytes. The test is strict: a unit of 48 bytes stays clear, one of
        // 49 has bytes 32 to 47 encrypted, and one of 400 has blocks at 32, 192 and 352.
        for (int p = 32; p + 16 < u.second; p += 160)
            for (int i = 0; i < 16; ++i)
                payload[u.first + p + i] = char(payload[u.first + p + i] ^ ks[i]);
    }
    return frame + payload;
}

// The nonce is written in front first because the cipher call reads it back from there. ChaCha20
// as a stream cipher keeps the length, so a unit of 1000 bytes gives a frame of 1008.
QByteArray encryptWhole(const QByteArray &au, uint64_t n)
{
    QByteArray frame(8 + au.size(), 0);
    for (int i = 0; i < 8; ++i)
        frame[i] = char(n >> (8 * i));
    const QByteArray k = key();
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char *>(frame.data()) + 8,
                               reinterpret_cast<const unsigned char *>(au.constData()), au.size(),
                               reinterpret_cast<const unsigned char *>(frame.constData()),
                               reinterpret_cast<const unsigned char *>(k.constData()));
    return frame;
}

const Clip &clip(int index)
{
    // Kept for the whole run, since repetitions call each benchmark function again. References
    // into a std::map survive later insertions, so a returned Clip stays valid while other clips
    // are loaded.
    static std::map<int, Clip> clips;
    auto it = clips.find(index);
    if (it != clips.end())
        return it->second;
    Clip &c = clips[index];
    const QString path = QStringLiteral(KVO_TEST_MEDIA_DIR "/") + QLatin1String(kClips[index]);
    QFile stream(path), idx(path + QStringLiteral(".idx"));
    if (!stream.open(QIODevice::ReadOnly) || !idx.open(QIODevice::ReadOnly))
        return c;
    const QByteArray bytes = stream.readAll();
    int at = 0;
    // The first field of an index line is the size of one access unit, and units lie back to back
    // in the stream: sizes 500 and 300 give units at 0 and 500. Lines with fewer than three
    // fields, such as the empty one after a final newline, are skipped.
    for (const QByteArray &line : idx.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 3)
            continue;
        const int size = f[0].toInt();
        c.units.append(bytes.mid(at, size));
        at += size;
    }
    for (int i = 0; i < c.units.size(); ++i) {
        // Nonces count from 1, so no two units of a clip share one within a layout.
        c.whole.append(encryptWhole(c.units[i], uint64_t(i) + 1));
        c.partial.append(encryptPartial(c.units[i], uint64_t(i) + 1));
    }
    return c;
}

bool isH265(int index)
{
    return QByteArray(kClips[index]).startsWith("h265");
}

void BM_Bare(benchmark::State &state)
{
    const int index = int(state.range(0));
    const Clip &c = clip(index);
    const AVCodec *codec = avcodec_find_decoder(isH265(index) ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    // Has to be set before avcodec_open2, which is where the decoder sets up its threads.
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *sws = nullptr;
    int sw = 0, sh = 0;
    uint8_t *rgb[4] = {};
    int rgbLines[4] = {};
    // With alignment 1 the rows are packed, 1920 * 3 = 5760 bytes each. The image is one
    // allocation held by rgb[0], which is why freeing that pointer alone is enough at the end.
    av_image_alloc(rgb, rgbLines, 1920, 1080, AV_PIX_FMT_RGB24, 1);
    int i = 0;
    for (auto _ : state) {
        // Wraps round to the first unit when the clip runs out, so the run length is independent
        // of the clip length.
        const QByteArray &unit = c.units[i++ % c.units.size()];
        // The packet only borrows the bytes of the cached clip. It has no buffer reference of its
        // own, so av_packet_free leaves them alone.
        packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(unit.constData()));
        packet->size = unit.size();
        avcodec_send_packet(ctx, packet);
        // A packet may yield no picture or several, as the decoder can hold pictures back, so it
        // is drained until it asks for more input.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // The scaler is made at the first picture, when size and pixel format are known, and
            // again if the size changes. sws_freeContext accepts the initial null.
            if (!sws || sw != frame->width || sh != frame->height) {
                sws_freeContext(sws);
                sw = frame->width;
                sh = frame->height;
                sws = sws_getContext(sw, sh, AVPixelFormat(frame->format), 1920, 1080, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
            }
            benchmark::DoNotOptimize(sws_scale(sws, frame->data, frame->linesize, 0, sh, rgb, rgbLines));
        }
    }
    // One iteration feeds one access unit, so items per second reads as frames per second.
    state.SetItemsProcessed(state.iterations());
    av_freep(&rgb[0]);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}

// The OpenGL road's baseline: the decode alone, no colour conversion.
void BM_BareDecode(benchmark::State &state)
{
    const int index = int(state.range(0));
    const Clip &c = clip(index);
    const AVCodec *codec = avcodec_find_decoder(isH265(index) ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int i = 0;
    for (auto _ : state) {
        const QByteArray &unit = c.units[i++ % c.units.size()];
        packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(unit.constData()));
        packet->size = unit.size();
        avcodec_send_packet(ctx, packet);
        // Drains the decoder as BM_Bare does, but only touches the plane pointer, so no scaling
        // enters the time.
        while (avcodec_receive_frame(ctx, frame) == 0)
            benchmark::DoNotOptimize(frame->data[0]);
    }
    state.SetItemsProcessed(state.iterations());
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}

// A started surface, as the tile's widget is while it shows video.
class PlanesSurface : public NV12Surface
{
public:
    // Detaching here, not in a base destructor, means virtual calls made meanwhile still reach
    // this class's overrides.
    ~PlanesSurface() override { detach(); }
    void Started(uint8_t *, int, int) override {}
    void Stoped() override {}
};

// The OpenGL road's buffer: the program's default mode (hardware; without a device here
// it decodes in software) writing NV12 planes for a surface, one in four frames queued
// and popped as the tile's record.
void BM_BufferPlanes(benchmark::State &state)
{
    const int index = int(state.range(0));
    const Clip &c = clip(index);
    // Declared before the buffer that receives its pointer, so it is destroyed after it.
    PlanesSurface surface;
    VideoBuffer vb(isH265(index), key(), &surface, VideoBuffer::Mode::Hardware);
    DeviceFrameInfo header;
    int i = 0;
    for (auto _ : state) {
        const int n = i++ % c.units.size();
        const QByteArray &bytes = c.units[n];
        KVOVideoFrame frame(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size(),
                            reinterpret_cast<const uint8_t *>(&header));
        bool decoded = false;
        QPixmap pixmap = vb.decodeFrame(&frame, decoded, false);
        // Picks units 0, 5, 10 and so on by their place in the clip, and only if they gave a
        // picture.
        if (decoded && n % 5 == 0) {
            FrameInfo info;
            vb.pushFrame(pixmap, info);
            FrameInfo out;
            benchmark::DoNotOptimize(vb.popFrame(out));
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The values are the second benchmark argument, part of the result name, and the index into the
// layout names in main, so all of these must change together.
enum Layout { Clear = 0, Whole = 1, Partial = 2 };

void BM_Buffer(benchmark::State &state)
{
    const int index = int(state.range(0));
    const Layout layout = Layout(state.range(1));
    const Clip &c = clip(index);
    VideoBuffer vb(isH265(index), key(), nullptr, VideoBuffer::Mode::Software);
    vb.setFullEncrypt(layout == Whole);
    const QByteArray k = key();
    DeviceFrameInfo header;
    int i = 0;
    for (auto _ : state) {
        const int n = i++ % c.units.size();
        std::unique_ptr<KVOVideoFrame> frame;
        if (layout == Whole) {
            const QByteArray &bytes = c.whole[n];
            uint8_t *plain = nullptr;
            uint32_t plainLength = 0;
            // Decryption sits inside the timed loop for both encrypted layouts, so its cost is
            // part of the ratio. The plain buffer comes back owned by the caller and is released
            // with delete[].
            if (!decryptFrameFull(reinterpret_cast<const uint8_t *>(bytes.constData()), uint32_t(bytes.size()),
                                  &plain, &plainLength, reinterpret_cast<const uint8_t *>(k.constData()))) {
                // SkipWithError only marks the run as failed; the loop has to be left by hand.
                state.SkipWithError("decrypt failed");
                break;
            }
            frame = std::make_unique<KVOVideoFrame>(plain, int32_t(plainLength),
                                                    reinterpret_cast<const uint8_t *>(&header));
            delete[] plain;
        } else {
            const QByteArray &bytes = layout == Partial ? c.partial[n] : c.units[n];
            frame = std::make_unique<KVOVideoFrame>(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                                    bytes.size(), reinterpret_cast<const uint8_t *>(&header));
            if (layout == Partial && !vb.decryptFrame(frame.get())) {
                state.SkipWithError("decrypt failed");
                break;
            }
        }
        bool decoded = false;
        QPixmap pixmap = vb.decodeFrame(frame.get(), decoded, false);
        FrameInfo info;
        info.width = frame->width;
        info.height = frame->height;
        if (decoded)
            vb.pushFrame(pixmap, info);
        FrameInfo out;
        benchmark::DoNotOptimize(vb.popFrame(out));
    }
    state.SetItemsProcessed(state.iterations());
}

void clipArgs(benchmark::internal::Benchmark *b)
{
    for (int i = 0; i < int(sizeof(kClips) / sizeof(kClips[0])); ++i)
        b->Args({i});
}

void layoutArgs(benchmark::internal::Benchmark *b)
{
    // Gives 4 * 3 = 12 runs. The pair {2, 1} is reported as BM_Buffer/2/1.
    for (int i = 0; i < int(sizeof(kClips) / sizeof(kClips[0])); ++i)
        for (int layout : {Clear, Whole, Partial})
            b->Args({i, layout});
}

// Keeps each run's CPU time per frame, for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions the median stands for the run; otherwise the one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && !(run.run_type == Run::RT_Iteration && run.iterations > 0))
                continue;
            // Built from the parts because the full run name also carries settings such as the
            // minimum time, which main's lookups leave out.
            std::string name = run.run_name.function_name + "/" + run.run_name.args;
            // A single run's time is kept only until a median for that name has arrived; after
            // that, only another median replaces it.
            if (median || !medianSeen.count(name))
                perFrame[name] = run.GetAdjustedCPUTime();
            if (median)
                medianSeen.insert(name);
        }
    }
    std::set<std::string> medianSeen;
    // Time per iteration in the unit set at registration. The benchmarks need one common unit for
    // the ratios to hold, and milliseconds for the label main prints.
    std::map<std::string, double> perFrame;
};

} // namespace

BENCHMARK(BM_Bare)->Apply(clipArgs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Buffer)->Apply(layoutArgs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareDecode)->Apply(clipArgs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BufferPlanes)->Apply(clipArgs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv)
{
    // Must precede the application object, which loads its platform plugin on construction. A
    // value already set by the user is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // A result of 1 means the library was already initialised, so only negative values are
    // failures.
    if (sodium_init() < 0)
        return 1;
    // The machine is shared: repetitions run in random order and their medians are
    // compared, so a change of load does not fall on one side only. Flags given on the
    // command line come later and win.
    std::vector<char *> args(argv, argv + argc);
    // Writable arrays, since benchmark::Initialize takes char ** and not string literals.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, repetitions, aggregates});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char *layouts[] = {"clear", "whole", "partial"};
    std::printf("\nCPU time per frame as a ratio to bare libavcodec + swscale (goal <= 1.10):\n");
    for (int i = 0; i < int(sizeof(kClips) / sizeof(kClips[0])); ++i) {
        const auto bare = reporter.perFrame.find("BM_Bare/" + std::to_string(i));
        // A clip left out by a benchmark filter has no entry and gets no row; the zero check
        // guards the division.
        if (bare == reporter.perFrame.end() || bare->second <= 0)
            continue;
        for (int l = 0; l < 3; ++l) {
            const auto it = reporter.perFrame.find("BM_Buffer/" + std::to_string(i) + "/" + std::to_string(l));
            // For example, 5.5 ms in the buffer against 5.0 ms bare prints as 1.100x, just on the
            // goal.
            if (it != reporter.perFrame.end())
                std::printf("  %-16s %-8s %.3fx\n", kClips[i], layouts[l], it->second / bare->second);
        }
    }
    std::printf("\nOpenGL road: CPU time per frame of the buffer writing NV12 planes as a ratio to bare "
                "libavcodec without colour conversion:\n");
    for (int i = 0; i < int(sizeof(kClips) / sizeof(kClips[0])); ++i) {
        const auto bare = reporter.perFrame.find("BM_BareDecode/" + std::to_string(i));
        const auto planes = reporter.perFrame.find("BM_BufferPlanes/" + std::to_string(i));
        if (bare != reporter.perFrame.end() && planes != reporter.perFrame.end() && bare->second > 0)
            std::printf("  %-16s %.3fx (%.2f ms against %.2f ms)\n", kClips[i], planes->second / bare->second,
                        planes->second, bare->second);
    }
    return 0;
}
