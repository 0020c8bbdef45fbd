#pragma once
// Test clips made at build time: an Annex-B stream cut into access units by its
// ".idx" file ("size key pts_ms" per unit), and ffmpeg's own decode of it.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

struct ClipPacket {
    QByteArray data;
    bool key = false;
    int ptsMs = 0;
};

inline QString mediaPath(const QString &name)
{
    return QStringLiteral(KVO_TEST_MEDIA_DIR "/") + name;
}

inline QVector<ClipPacket> loadClip(const QString &name)
{
    QVector<ClipPacket> packets;
    QFile stream(mediaPath(name));
    QFile index(mediaPath(name) + QStringLiteral(".idx"));
    if (!stream.open(QIODevice::ReadOnly) || !index.open(QIODevice::ReadOnly))
        return packets;
    const QByteArray bytes = stream.readAll();
    int at = 0;
    for (const QByteArray &line : index.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 3)
            continue;
        const int size = f[0].toInt();
        if (size <= 0 || at + size > bytes.size())
            return {};
        packets.append({bytes.mid(at, size), f[1].toInt() != 0, f[2].toInt()});
        at += size;
    }
    if (at != bytes.size())
        return {};
    return packets;
}

// Raw frames of ffmpeg's decode of a clip with the given output options.
inline QByteArray ffmpegRaw(const QString &name, const QStringList &outputOptions)
{
    QProcess p;
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mediaPath(name)};
    args << outputOptions << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-");
    p.start(QStringLiteral(KVO_FFMPEG_PROGRAM), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}
