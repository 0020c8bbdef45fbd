#pragma once
// Helpers of the media tests: packets of a clip read with libavformat, and the ffmpeg
// and ffprobe programs run on a file.

extern "C" {
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

namespace mediatest {

struct Packet {
    QByteArray data;
    bool key = false;
};

inline QString mediaPath(const QString &name)
{
    return QStringLiteral(KVO_TEST_MEDIA_DIR) + QLatin1Char('/') + name;
}

// Access units (raw H.264/H.265) or audio packets (Ogg Opus) of a clip, as the demuxer
// gives them.
inline QVector<Packet> readPackets(const QString &path, const char *format = nullptr)
{
    QVector<Packet> out;
    AVFormatContext *ctx = nullptr;
    const AVInputFormat *fmt = format ? av_find_input_format(format) : nullptr;
    if (avformat_open_input(&ctx, path.toLocal8Bit().constData(), fmt, nullptr) < 0)
        return out;
    avformat_find_stream_info(ctx, nullptr);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        out.push_back({QByteArray(reinterpret_cast<const char *>(pkt->data), pkt->size),
                       (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return out;
}

// ADTS frames of an .aac file, headers included.
inline QVector<QByteArray> adtsFrames(const QString &path)
{
    QFile f(path);
    QVector<QByteArray> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    int pos = 0;
    while (pos + 7 <= all.size()) {
        const auto *b = reinterpret_cast<const uint8_t *>(all.constData() + pos);
        const int len = ((b[3] & 0x3) << 11) | (b[4] << 3) | (b[5] >> 5);
        if (b[0] != 0xFF || len < 7 || pos + len > all.size())
            break;
        out.push_back(all.mid(pos, len));
        pos += len;
    }
    return out;
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Run run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000) || !p.waitForFinished(300000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// ffprobe's value of one entry, e.g. ("stream=codec_name", "v:0").
inline QString probe(const QString &file, const QString &entry, const QString &stream,
                     bool countFrames = false)
{
    QStringList args{"-v", "error"};
    if (countFrames)
        args << "-count_frames";
    if (!stream.isEmpty())
        args << "-select_streams" << stream;
    args << "-show_entries" << entry << "-of" << "default=nw=1:nk=1" << file;
    return QString::fromUtf8(run("ffprobe", args).out).trimmed();
}

// The md5 of every decoded picture of the first video stream, in output order, each at
// its own size (a size change is not scaled to the first picture's).
inline QStringList frameMd5(const QString &file, const QStringList &inputArgs = {})
{
    QStringList args{"-v", "error", "-nostdin"};
    args << inputArgs << "-i" << file << "-map" << "0:v:0" << "-fps_mode" << "passthrough" << "-autoscale" << "0"
         << "-f" << "framemd5" << "-";
    QStringList sums;
    for (const QByteArray &line : run("ffmpeg", args).out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        sums << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return sums;
}

// What "ffmpeg -v error -i F -f null -" prints: nothing for a sound file. The output keeps
// the file's own time base: a recording stamps pictures by their arrival, and at a time
// base of one frame period two pictures close together would share a stamp there.
inline QByteArray decodeErrors(const QString &file)
{
    const Run r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-enc_time_base", "-1", "-f", "null", "-"});
    return r.out + r.err + (r.exitCode == 0 ? QByteArray() : QByteArray("exit code ") + QByteArray::number(r.exitCode));
}

#ifdef KVO_SOURCE_DIR
// Runs tests/media/gst_read.py, the GStreamer reader of recordings.
inline Run gstRead(const QStringList &args)
{
    return run(QStringLiteral(KVO_SOURCE_DIR "/tests/media/gst_read.py"), args);
}

// Empty when GStreamer's Python bindings are there, else what to do about it.
inline QByteArray gstReadMissing()
{
    const Run r = gstRead({"--version"});
    return r.exitCode == 1 && r.err.contains("usage")
               ? QByteArray()
               : QByteArray("GStreamer's Python bindings are missing: scripts/install-deps.sh installs them");
}
#endif

} // namespace mediatest
