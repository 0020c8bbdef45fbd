// The ffmpeg media routines on mp4 files made by the ffmpeg program: the reader's Annex-B
// video and ADTS audio, the decoder's planes against ffmpeg's raw output, the converters
// and the tile's one-picture decoder.
#include "../support/TestMain.h"
#include "media/video/H26XVideoDecoder.h"
#include "media/routines/kvomedia.h"

#include "MediaTestUtil.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace mediatest;

namespace {

// One unit copied out of the reader, with its time in milliseconds. Type 1 is a key picture and 4
// is an audio frame.
struct ReadPacket {
    QByteArray data;
    int64_t ms = 0;
    int type = 0;
};

// Reads until the first non-zero result and leaves that code in last, so that the caller can tell
// the normal end, 7001, from a read that broke off early.
QVector<ReadPacket> readAll(kvomp4_reader *r, int *last)
{
    QVector<ReadPacket> out;
    // One 4 MiB buffer serves all reads. A packet larger than that would end the loop with the
    // code for a short buffer instead of 7001.
    QByteArray buf(4 << 20, 0);
    for (;;) {
        uint32_t len = 0;
        int64_t ms = 0;
        int type = 0;
        const int rc = kvomp4_get_video_frame(r, reinterpret_cast<uint8_t *>(buf.data()), buf.size(), &len, &ms, &type);
        if (rc != 0) {
            *last = rc;
            return out;
        }
        // Copies the used bytes out, because the next read overwrites buf.
        out.push_back({buf.left(int(len)), ms, type});
    }
}

} // namespace

class TestMediaRoutines : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readsAnnexBAndAdts_data();
    void readsAnnexBAndAdts();
    void adtsHeader_data();
    void adtsHeader();
    void refusesFiles_data();
    void refusesFiles();
    void smallBufferKeepsPacket();
    void decoderPlanes_data();
    void decoderPlanes();
    void decoderRefusals();
    void decodesAudio_data();
    void decodesAudio();
    void convertsVideo();
    void convertsAudio();
    void pictureDecoder();
    void pictureDecoderUnknownType();

private:
    QString makeMp4(const QString &name, const QStringList &args);
    QTemporaryDir dir_;
};

// Runs ffmpeg with the given arguments and returns the path of the new file, or an empty string if
// it failed. The extension of name selects the container, which is how refusesFiles also gets a
// Matroska file from here.
QString TestMediaRoutines::makeMp4(const QString &name, const QStringList &args)
{
    const QString out = dir_.filePath(name);
    QStringList all{"-v", "error", "-nostdin", "-y"};
    all << args << out;
    const Run r = run("ffmpeg", all);
    return r.exitCode == 0 ? out : QString();
}

// Qt Test runs this before the other slots and skips them if it fails, so both ffmpeg set-ups are
// done before any reader or decoder is opened.
void TestMediaRoutines::initTestCase()
{
    QVERIFY(dir_.isValid());
    QCOMPARE(kvomp4_init_ffmpeg(), 0);
    QCOMPARE(kvodecoder_init_ffmpeg(), 0);
}

void TestMediaRoutines::readsAnnexBAndAdts_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<int>("videoCodec");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("index");
    // The last column is the sampling rate's index in the ADTS header: 3 for 48000 Hz, 8 for 16000
    // Hz.
    QTest::newRow("h264 + aac 48k") << "h264_360p.h264" << "aac_48k.aac" << 1 << 48000 << 3;
    QTest::newRow("h265 + aac 16k") << "h265_360p.h265" << "aac_16k.aac" << 2 << 16000 << 8;
}

void TestMediaRoutines::readsAnnexBAndAdts()
{
    QFETCH(QString, clip);
    QFETCH(QString, audio);
    QFETCH(int, videoCodec);
    QFETCH(int, rate);
    QFETCH(int, index);
    // A raw stream carries no times, so -framerate supplies them. Stream copy leaves the coded
    // pictures as they are, which the byte comparison further down depends on.
    const QString mp4 = makeMp4(QString("read%1.mp4").arg(videoCodec),
                                {"-framerate", "20", "-i", mediaPath(clip), "-i", mediaPath(audio), "-map", "0",
                                 "-map", "1", "-c", "copy"});
    QVERIFY(!mp4.isEmpty());
    int container = -1, vcodec = 0, acodec = 0, fps = 0, w = 0, h = 0, ch = 0, srate = 0, brate = 0;
    int64_t duration = 0;
    kvomp4_reader *r = nullptr;
    QCOMPARE(kvomp4_open_file(qPrintable(mp4), &container, &vcodec, &acodec, &fps, &w, &h, &ch, &srate, &brate,
                              &duration, &r), 0);
    QCOMPARE(container, 0);
    QCOMPARE(vcodec, videoCodec);
    QCOMPARE(acodec, 16);
    QCOMPARE(fps, 20);
    QCOMPARE(w, 640);
    QCOMPARE(h, 360);
    QCOMPARE(ch, 1);
    QCOMPARE(srate, rate);
    // In microseconds: 100 pictures at 20 per second last 5 s. The 0.1 s of slack allows for audio
    // frames that do not end exactly with the last picture.
    QVERIFY(qAbs(duration - 5000000) < 100000);
    int last = 0;
    const QVector<ReadPacket> packets = readAll(r, &last);
    QCOMPARE(last, 7001);
    // The reader can be closed here because packets holds copies.
    QCOMPARE(kvomp4_close_file_for_open(r), 0);

    QByteArray video, adts;
    int frames = 0, keys = 0;
    for (const ReadPacket &p : packets) {
        if (p.type == 4) {
            const auto *b = reinterpret_cast<const uint8_t *>(p.data.constData());
            QCOMPARE(int(b[0]), 0xFF);
            // The low half of this byte says MPEG-2, layer 0 and no checksum, which makes the
            // header 7 bytes long.
            QCOMPARE(int(b[1]), 0xF9);
            QCOMPARE((b[2] >> 2) & 0xF, index);
            // The channel count straddles two bytes: its high bit is the lowest bit of byte 2, its
            // low two bits are the top of byte 3.
            QCOMPARE(((b[2] & 1) << 2) | (b[3] >> 6), 1);
            // The 13-bit frame length is spread over three bytes as 2, 8 and 3 bits, and it counts
            // the header as well as the payload.
            QCOMPARE(((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5), p.data.size());
            adts += p.data;
            continue;
        }
        // The length is passed explicitly because the literal begins with zero bytes and would
        // otherwise be taken as empty.
        QVERIFY(p.data.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
        // Key pictures stand at 0, 20, 40, 60 and 80, hence the five counted below; at 20 pictures
        // per second the times are 50 ms apart.
        QCOMPARE(p.type == 1, frames % 20 == 0);
        QCOMPARE(p.ms, int64_t(frames) * 50);
        keys += p.type == 1;
        ++frames;
        video += p.data;
    }
    QCOMPARE(frames, 100);
    QCOMPARE(keys, 5);
    // The same bytes as ffmpeg's own Annex-B filter gives.
    const char *bsf = videoCodec == 1 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
    // The filter turns length prefixes into start codes and inserts the parameter sets, so
    // equality covers where the reader puts them as well as the picture data.
    const Run ref = run("ffmpeg", {"-v", "error", "-nostdin", "-i", mp4, "-map", "0:v", "-c", "copy", "-bsf:v", bsf,
                                   "-f", videoCodec == 1 ? "h264" : "hevc", "-"});
    QCOMPARE(ref.exitCode, 0);
    QVERIFY(video == ref.out);
    // The rebuilt ADTS stream decodes cleanly.
    const QString adtsFile = dir_.filePath(QString("out%1.aac").arg(videoCodec));
    QFile f(adtsFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(adts);
    f.close();
    QCOMPARE(decodeErrors(adtsFile), QByteArray());
    QVERIFY(probe(adtsFile, "stream=sample_rate", "a:0").toInt() == rate);
}

void TestMediaRoutines::adtsHeader_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("payload");
    QTest::addColumn<QByteArray>("header");
    // Worked through: the length is 300 + 7 = 307, so byte 4 is 307 >> 3 = 0x26 and byte 5 is (307
    // & 7) << 5 = 0x60. Byte 2 is 0x40 | 8 << 2 = 0x60, and one channel gives 0x40 in byte 3.
    // left(7) drops the spare eighth byte of the literal.
    QTest::newRow("300 bytes 16 kHz mono") << 16000 << 1 << 300 << QByteArray::fromHex("fff9604026600000").left(7);
    QTest::newRow("48 kHz stereo") << 48000 << 2 << 10 << QByteArray::fromHex("fff94c8002200000").left(7);
    // A rate outside the ADTS table gets index 15: 0x40 | 15 << 2 = 0x7c. With no payload the
    // length is the header's own 7, giving 0xe0 in byte 5.
    QTest::newRow("odd rate") << 12345 << 1 << 0 << QByteArray::fromHex("fff97c4000e00000").left(7);
}

void TestMediaRoutines::adtsHeader()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, payload);
    QFETCH(QByteArray, header);
    uint8_t out[7];
    kvomp4_make_adts_header(out, rate, channels, payload);
    // Compared as hex text so that a mismatch prints readable bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), 7).toHex(), header.toHex());
}

void TestMediaRoutines::refusesFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("raw aac") << "aac";
    QTest::newRow("matroska") << "mkv";
    // Here the container is accepted in itself and the video codec is what has to be turned down.
    QTest::newRow("mpeg-4 part 2") << "mpeg4";
    QTest::newRow("missing") << "missing";
}

void TestMediaRoutines::refusesFiles()
{
    QFETCH(QString, kind);
    QString path;
    if (kind == "aac")
        path = mediaPath("aac_16k.aac");
    else if (kind == "mkv")
        path = makeMp4("clip.mkv", {"-framerate", "20", "-i", mediaPath("h264_360p.h264"), "-c", "copy"});
    else if (kind == "mpeg4")
        path = makeMp4("part2.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "mpeg4"});
    else
        path = dir_.filePath("nothing.mp4");
    QVERIFY(!path.isEmpty());
    // Starts as a non-null dummy that is not dereferenced here, so the null check below proves
    // that a failed open clears the pointer.
    kvomp4_reader *r = reinterpret_cast<kvomp4_reader *>(this);
    int a = 0;
    int64_t d = 0;
    // One variable takes all the integer results, since only the return code and the reader matter
    // here.
    QCOMPARE(kvomp4_open_file(qPrintable(path), &a, &a, &a, &a, &a, &a, &a, &a, &a, &d, &r), 1006);
    QVERIFY(r == nullptr);
}

// A read into too small a buffer must report the needed size without consuming the packet, so that
// the caller can allocate and try again.
void TestMediaRoutines::smallBufferKeepsPacket()
{
    const QString mp4 = makeMp4("small.mp4", {"-framerate", "20", "-i", mediaPath("h264_360p.h264"), "-c", "copy"});
    kvomp4_reader *r = nullptr;
    int a = 0;
    int64_t d = 0;
    QCOMPARE(kvomp4_open_file(qPrintable(mp4), &a, &a, &a, &a, &a, &a, &a, &a, &a, &d, &r), 0);
    uint8_t tiny[16];
    uint32_t len = 0;
    int64_t ms = -1;
    int type = 0;
    QCOMPARE(kvomp4_get_video_frame(r, tiny, sizeof tiny, &len, &ms, &type), 1008);
    QVERIFY(len > sizeof tiny);
    QByteArray big(int(len), 0);
    uint32_t len2 = 0;
    // Offers exactly the reported size, which has to be enough. The key type and time 0 checked
    // below show that this is still the first packet, not the second.
    QCOMPARE(kvomp4_get_video_frame(r, reinterpret_cast<uint8_t *>(big.data()), len, &len2, &ms, &type), 0);
    QCOMPARE(len2, len);
    QCOMPARE(type, 1);
    QCOMPARE(ms, int64_t(0));
    QVERIFY(big.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
    QCOMPARE(kvomp4_close_file_for_open(r), 0);
    QCOMPARE(kvomp4_get_video_frame(nullptr, tiny, sizeof tiny, &len, &ms, &type), 1009);
}

void TestMediaRoutines::decoderPlanes_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("h264 640x360") << "libx264" << 640 << 360;
    // 854 is not a multiple of 16 (53 * 16 + 6), so the decoder's lines are normally longer than
    // the picture. Copying a plane in one block instead of line by line would show up here.
    QTest::newRow("h264 854x480") << "libx264" << 854 << 480;
    QTest::newRow("h265 854x480") << "libx265" << 854 << 480;
}

void TestMediaRoutines::decoderPlanes()
{
    QFETCH(QString, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    // The B-frames are switched off below because the loop expects one picture from each packet at
    // once, in the same order; reordering would delay the output. x265 takes that setting through
    // its own parameter string.
    QStringList enc{"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2:rate=20").arg(width).arg(height), "-t", "1",
                    "-pix_fmt", "yuv420p", "-c:v", codec};
    if (codec == "libx264")
        enc << "-bf" << "0";
    else
        enc << "-x265-params" << "bframes=0:log-level=error";
    const QString mp4 = makeMp4(QString("planes-%1-%2.mp4").arg(codec).arg(width), enc);
    QVERIFY(!mp4.isEmpty());
    kvomp4_reader *r = nullptr;
    int vcodec = 0, a = 0;
    int64_t d = 0;
    QCOMPARE(kvomp4_open_file(qPrintable(mp4), &a, &vcodec, &a, &a, &a, &a, &a, &a, &a, &d, &r), 0);
    kvodecoder_params params{vcodec, KVO_PIX_YUV420P, width, height, 0, 0};
    kvodecoder_handle *dec = nullptr;
    QCOMPARE(kvodecoder_open(&params, &dec), 0);
    int last = 0;
    const QVector<ReadPacket> packets = readAll(r, &last);
    QCOMPARE(last, 7001);
    kvomp4_close_file_for_open(r);
    // Chroma dimensions round up. For 854x480 this is 409920 + 2 * 427 * 240 = 614880 bytes.
    const int frameSize = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    QByteArray planes, out(frameSize, 0);
    for (const ReadPacket &p : packets) {
        // The format fields start at -2, a value not expected back, so the 0 and -1 below must
        // have been written by the decoder.
        kvodecoder_packet pkt{reinterpret_cast<const uint8_t *>(p.data.constData()), p.data.size(), 0,
                              reinterpret_cast<uint8_t *>(out.data()), 0, -2, -2, out.size()};
        QCOMPARE(kvodecoder_one_frame(dec, &pkt), 0);
        QCOMPARE(pkt.outputLength, frameSize);
        QCOMPARE(pkt.pixelFormat, 0);
        QCOMPARE(pkt.sampleFormat, -1);
        planes += out;
    }
    QCOMPARE(kvodecoder_close(dec), 0);
    QCOMPARE(packets.size(), 20);
    // ffmpeg decodes the same file to tightly packed planes, so any stray line padding or lost
    // picture makes the two byte arrays differ.
    const Run raw = run("ffmpeg", {"-v", "error", "-nostdin", "-i", mp4, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    QCOMPARE(raw.out.size(), planes.size());
    QVERIFY(raw.out == planes);
}

void TestMediaRoutines::decoderRefusals()
{
    // Non-null at first, so that the check after the refused open proves the handle was reset.
    kvodecoder_handle *dec = reinterpret_cast<kvodecoder_handle *>(this);
    kvodecoder_params video3{3, 0, 640, 360, 0, 0};
    QCOMPARE(kvodecoder_open(&video3, &dec), 1011);
    QVERIFY(dec == nullptr);
    // An unsupported audio codec number gets the same refusal as the unsupported video one above.
    kvodecoder_params audio20{20, 241, 0, 0, 8000, 1};
    QCOMPARE(kvodecoder_open(&audio20, &dec), 1011);
    kvodecoder_packet none{};
    QCOMPARE(kvodecoder_one_frame(nullptr, &none), 1009);

    // A picture that does not fit the caller's buffer is refused, not written past it.
    const QVector<Packet> video = readPackets(mediaPath("h264_360p.h264"), "h264");
    kvodecoder_params params{1, 0, 640, 360, 0, 0};
    QCOMPARE(kvodecoder_open(&params, &dec), 0);
    // The picture needs 345600 bytes, while the capacity given is 230399. The 0x55 fill reveals
    // even a partial write, such as the luma plane copied before the size check.
    QByteArray small(640 * 360, 0x55);
    kvodecoder_packet pkt{reinterpret_cast<const uint8_t *>(video[0].data.constData()), video[0].data.size(), 0,
                          reinterpret_cast<uint8_t *>(small.data()), 0, 0, 0, small.size() - 1};
    QCOMPARE(kvodecoder_one_frame(dec, &pkt), 1008);
    QVERIFY(small == QByteArray(640 * 360, 0x55));
    // Garbage is an undecodable packet.
    const QByteArray junk(200, '\x11');
    // Goes through the same handle and names the full size of the buffer, so the refused picture
    // above must have left the decoder open for further packets.
    kvodecoder_packet bad{reinterpret_cast<const uint8_t *>(junk.constData()), junk.size(), 0,
                          reinterpret_cast<uint8_t *>(small.data()), 0, 0, 0, small.size()};
    QCOMPARE(kvodecoder_one_frame(dec, &bad), 6002);
    QCOMPARE(kvodecoder_close(dec), 0);
}

void TestMediaRoutines::decodesAudio_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("rate");
    QTest::newRow("aac") << 16 << 16000;
    QTest::newRow("a-law") << 17 << 8000;
}

void TestMediaRoutines::decodesAudio()
{
    QFETCH(int, codec);
    QFETCH(int, rate);
    QByteArray input;
    if (codec == 16) {
        // value(5) yields an empty array if the file has fewer than six frames, which the check
        // below turns into a failure.
        input = adtsFrames(mediaPath("aac_16k.aac")).value(5);
    } else {
        QFile f(mediaPath("alaw_8k.alaw"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A-law uses one byte per sample, so 160 bytes are 20 ms at 8000 Hz.
        input = f.read(160);
    }
    QVERIFY(!input.isEmpty());
    kvodecoder_params params{codec, 241, 0, 0, rate, 1};
    kvodecoder_handle *dec = nullptr;
    QCOMPARE(kvodecoder_open(&params, &dec), 0);
    QByteArray out(8192, 0);
    kvodecoder_packet pkt{reinterpret_cast<const uint8_t *>(input.constData()), input.size(), 0,
                          reinterpret_cast<uint8_t *>(out.data()), 0, 0, 0, out.size()};
    QCOMPARE(kvodecoder_one_frame(dec, &pkt), 0);
    // Output is 16-bit mono: an AAC frame has 1024 samples, hence 2048 bytes, and 160 A-law bytes
    // become 320.
    QCOMPARE(pkt.outputLength, codec == 16 ? 2048 : 320);
    QCOMPARE(pkt.sampleFormat, 241);
    QCOMPARE(pkt.pixelFormat, -1);
    // The peak rules out output of the right length that is merely silent. Samples are widened to
    // int first, as the magnitude of -32768 does not fit in 16 bits.
    int peak = 0;
    const auto *s = reinterpret_cast<const int16_t *>(out.constData());
    for (int i = 0; i < pkt.outputLength / 2; ++i)
        peak = qMax(peak, qAbs(int(s[i])));
    QVERIFY(peak > 1000);
    QCOMPARE(kvodecoder_close(dec), 0);
}

void TestMediaRoutines::convertsVideo()
{
    // A gray picture stays gray at a quarter of its size.
    const int w = 64, h = 36;
    QByteArray yuv(w * h * 3 / 2, char(128));
    // Luma 126 in limited range becomes (126 - 16) * 255 / 219, about 128, and chroma 128 is
    // neutral, so each RGB byte should be near 128.
    yuv.replace(0, w * h, QByteArray(w * h, char(126)));
    QByteArray rgb(32 * 18 * 3, 0);
    QCOMPARE(kvoconvert_video(w, h, 0, reinterpret_cast<const uint8_t *>(yuv.constData()), yuv.size(), 32, 18, 2,
                              reinterpret_cast<uint8_t *>(rgb.data()), rgb.size()), 0);
    for (char c : rgb)
        QVERIFY(qAbs(int(uint8_t(c)) - 128) <= 3);
    // Three refusals follow: an output one byte short, an input one byte short, and a source
    // format number that is not known.
    QCOMPARE(kvoconvert_video(w, h, 0, reinterpret_cast<const uint8_t *>(yuv.constData()), yuv.size(), 32, 18, 2,
                              reinterpret_cast<uint8_t *>(rgb.data()), rgb.size() - 1), 1008);
    QCOMPARE(kvoconvert_video(w, h, 0, reinterpret_cast<const uint8_t *>(yuv.constData()), yuv.size() - 1, 32, 18, 2,
                              reinterpret_cast<uint8_t *>(rgb.data()), rgb.size()), 1008);
    QCOMPARE(kvoconvert_video(w, h, 9, reinterpret_cast<const uint8_t *>(yuv.constData()), yuv.size(), 32, 18, 2,
                              reinterpret_cast<uint8_t *>(rgb.data()), rgb.size()), 1008);
}

void TestMediaRoutines::convertsAudio()
{
    const int n = 100;
    // A ramp with opposite signs keeps the channels apart: positions 2 and 3 hold 200 and -300.
    // The largest magnitude, 19900, still fits in 16 bits.
    QVector<int16_t> pcm(n * 2);
    for (int i = 0; i < n * 2; ++i)
        pcm[i] = int16_t((i % 2 ? -1 : 1) * i * 100);
    QVector<float> planar(n * 2);
    uint32_t len = 0;
    // Sizes are in bytes for both channels together: 100 samples take 400 bytes as 16-bit input
    // and 800 as float output.
    QCOMPARE(kvoconvert_audio(2, 16000, n, 241, reinterpret_cast<const uint8_t *>(pcm.constData()), n * 4, 248,
                              reinterpret_cast<uint8_t *>(planar.data()), n * 8, &len), 0);
    QCOMPARE(len, uint32_t(n * 8));
    for (int i = 0; i < n; ++i) {
        // Planar output stores the whole first channel at 0 to 99 and the second at 100 to 199.
        // Sample 1 of the first channel is 200 / 32768, about 0.0061.
        QVERIFY(std::fabs(planar[i] - pcm[2 * i] / 32768.0f) < 1e-4f);
        QVERIFY(std::fabs(planar[n + i] - pcm[2 * i + 1] / 32768.0f) < 1e-4f);
    }
    QCOMPARE(kvoconvert_audio(2, 16000, n, 241, reinterpret_cast<const uint8_t *>(pcm.constData()), n * 4, 248,
                              reinterpret_cast<uint8_t *>(planar.data()), n * 8 - 1, &len), 1008);
    QCOMPARE(kvoconvert_audio(2, 16000, n, 250, reinterpret_cast<const uint8_t *>(pcm.constData()), n * 4, 248,
                              reinterpret_cast<uint8_t *>(planar.data()), n * 8, &len), 1008);
}

void TestMediaRoutines::pictureDecoder()
{
    const QVector<Packet> video = readPackets(mediaPath("h264_360p.h264"), "h264");
    H26XVideoDecoder decoder;
    QVERIFY(decoder.init(0));
    // A second init on the same object has to succeed too and leave it able to decode.
    QVERIFY(decoder.init(0));
    // The caller's size is wrong on purpose: the picture's own size is used.
    const QPixmap pm = decoder.decode(reinterpret_cast<const uint8_t *>(video[0].data.constData()),
                                      video[0].data.size(), 1920, 1080);
    QVERIFY(!pm.isNull());
    QCOMPARE(pm.size(), QSize(640, 360));
    const QImage img = pm.toImage().convertToFormat(QImage::Format_RGB888);
    // The reference is the first picture as ffmpeg converts it. Scaler rounding may differ, so the
    // test bounds the mean difference instead of asking for equal bytes.
    const Run ref = run("ffmpeg", {"-v", "error", "-nostdin", "-i", mediaPath("h264_360p.h264"), "-frames:v", "1",
                                   "-sws_flags", "bilinear", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    QCOMPARE(ref.out.size(), 640 * 360 * 3);
    qint64 diff = 0;
    for (int y = 0; y < 360; ++y) {
        // Goes through scanLine because QImage may pad its rows, while the raw reference has
        // exactly 640 * 3 bytes per row.
        const uchar *a = img.constScanLine(y);
        const auto *b = reinterpret_cast<const uchar *>(ref.out.constData()) + y * 640 * 3;
        for (int x = 0; x < 640 * 3; ++x)
            diff += qAbs(int(a[x]) - int(b[x]));
    }
    QVERIFY2(diff / (640.0 * 360 * 3) < 3.0, qPrintable(QString::number(diff / (640.0 * 360 * 3))));
    // Junk gives a null pixmap and the decoder goes on.
    const QByteArray junk(100, '\x22');
    // Has to be registered before the call that logs. It also makes the test fail if the message
    // does not appear.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error while decoding frame:-?\\d+$"));
    QVERIFY(decoder.decode(reinterpret_cast<const uint8_t *>(junk.constData()), junk.size(), 640, 360).isNull());
    // Packet 1 is not a key picture, so decoding it depends on state kept from packet 0 through
    // the junk in between.
    const QPixmap again = decoder.decode(reinterpret_cast<const uint8_t *>(video[1].data.constData()),
                                         video[1].data.size(), 640, 360);
    QCOMPARE(again.size(), QSize(640, 360));
}

// After a failed init the object must still accept a decode call and answer it with a null pixmap.
void TestMediaRoutines::pictureDecoderUnknownType()
{
    H26XVideoDecoder decoder;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^avcodec_open2 failed, -?\\d+$"));
    QVERIFY(!decoder.init(2));
    QVERIFY(decoder.decode(reinterpret_cast<const uint8_t *>("\0\0\0\1"), 4, 640, 360).isNull());
}

KVO_TEST_MAIN(TestMediaRoutines)
#include "tst_mediaroutines.moc"
