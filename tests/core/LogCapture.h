#pragma once
// Collects the program's log messages (still passing them on). QtTest installs its
// own handler when it starts, so install() belongs in initTestCase().

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    static void install()
    {
        clear();
        s_previous = qInstallMessageHandler(&LogCapture::handler);
    }

    static void clear()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
    }
    static QStringList all()
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    static int count(const QString &fragment)
    {
        int n = 0;
        for (const QString &line : all())
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }

private:
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &text)
    {
        {
            QMutexLocker lock(&mutex());
            lines() << text;
        }
        if (s_previous)
            s_previous(type, ctx, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
};
