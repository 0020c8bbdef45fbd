#pragma once
// What a Debian package pulls in, and which package a loaded file comes from: the
// package's Depends followed through apt's dependency lists (every alternative of an
// "or" taken), plus what every Debian system has (the essential and required packages);
// a mapped file's package from dpkg's file lists.

#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

namespace package {

inline QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(300000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// "pkg (>= 1) | other, pkg2" -> the package names.
inline QStringList namesInRelation(const QString &field)
{
    QStringList out;
    static const QRegularExpression name(QStringLiteral("^\\s*([a-z0-9][a-z0-9+.-]*)"));
    for (const QString &group : field.split(QLatin1Char(','), Qt::SkipEmptyParts))
        for (const QString &alternative : group.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            const auto m = name.match(alternative);
            if (m.hasMatch())
                out << m.captured(1);
        }
    return out;
}

// The packages that installing `depends` brings without recommends, and those every
// system has.
inline QSet<QString> closureOf(const QStringList &depends)
{
    QSet<QString> out;
    const QString tree = run(QStringLiteral("apt-cache"),
                             QStringList{QStringLiteral("depends"), QStringLiteral("--recurse"),
                                         QStringLiteral("--no-recommends"), QStringLiteral("--no-suggests"),
                                         QStringLiteral("--no-conflicts"), QStringLiteral("--no-breaks"),
                                         QStringLiteral("--no-replaces"), QStringLiteral("--no-enhances")}
                                 + depends);
    static const QRegularExpression line(QStringLiteral("^\\s*\\|?(?:[A-Za-z-]+:\\s*)?<?([a-z0-9][a-z0-9+.-]*)"));
    for (const QString &l : tree.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = line.match(l);
        if (m.hasMatch())
            out.insert(m.captured(1));
    }
    const QString base = run(QStringLiteral("dpkg-query"),
                             {QStringLiteral("-W"), QStringLiteral("-f=${Package} ${Essential} ${Priority}\\n")});
    for (const QString &l : base.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = l.split(QLatin1Char(' '));
        if (f.size() == 3 && (f.at(1) == QLatin1String("yes") || f.at(2) == QLatin1String("required")))
            out.insert(f.at(0));
    }
    return out;
}

// The files a process has mapped (libraries, plugins), from /proc/PID/maps.
inline QSet<QString> mappedFiles(qint64 pid)
{
    QSet<QString> out;
    QFile f(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const int slash = raw.indexOf('/');
        if (slash < 0)
            continue;
        QString path = QString::fromLocal8Bit(raw.mid(slash));
        if (path.endsWith(QLatin1String(" (deleted)")))
            continue;
        if (path.contains(QLatin1String(".so")))
            out.insert(path);
    }
    return out;
}

// The package of each file that dpkg knows (merged /usr: "/lib/..." and "/usr/lib/..."
// are the same file); files of no package (the build's own) are left out.
inline QMap<QString, QString> owners(const QSet<QString> &files)
{
    QMap<QString, QString> out;
    QStringList asked;
    QMap<QString, QString> variantOf;
    for (const QString &f : files) {
        QStringList variants{f};
        if (f.startsWith(QLatin1String("/usr/lib/")))
            variants << f.mid(4);
        else if (f.startsWith(QLatin1String("/lib/")))
            variants << QStringLiteral("/usr") + f;
        for (const QString &v : variants) {
            asked << v;
            variantOf.insert(v, f);
        }
    }
    if (asked.isEmpty())
        return out;
    const QString found = run(QStringLiteral("dpkg"), QStringList{QStringLiteral("-S")} + asked);
    for (const QString &l : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int sep = l.indexOf(QLatin1String(": "));
        if (sep < 0)
            continue;
        const QString path = l.mid(sep + 2);
        if (!variantOf.contains(path))
            continue;
        // "libfoo1:amd64" or "a, b" (a diversion): the first package.
        QString pkg = l.left(sep).section(QLatin1Char(','), 0, 0).trimmed();
        pkg = pkg.section(QLatin1Char(':'), 0, 0);
        out.insert(variantOf.value(path), pkg);
    }
    return out;
}

// "file (package)" for every mapped file whose package is not in the closure.
inline QStringList outsideClosure(const QSet<QString> &files, const QSet<QString> &closure)
{
    QStringList out;
    const QMap<QString, QString> pkgs = owners(files);
    for (auto it = pkgs.cbegin(); it != pkgs.cend(); ++it)
        if (!closure.contains(it.value()))
            out << QStringLiteral("%1 (%2)").arg(it.key(), it.value());
    out.sort();
    return out;
}

} // namespace package
