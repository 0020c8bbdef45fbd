#pragma once
// Collects the program's log messages from every thread, the one log capture of the
// tests. QtTest installs its own handler when it starts, so install() belongs in
// initTestCase() (or main() before the tests run). A standard mutex, so the thread
// checker sees the lines handed over between threads.

#include <QElapsedTimer>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <mutex>

class LogCapture
{
public:
    // Every message is also passed on to the handler installed before.
    static void install() { installWith(false); }
    // Info and debug lines stay out of the output (KVO_TEST_VERBOSE shows them); the rest
    // goes to stderr. For tests whose code under test logs a lot.
    static void installQuiet() { installWith(true); }

    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        times().clear();
        types().clear();
    }
    static QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    // The lines of those message types, in order.
    static QStringList all(std::initializer_list<QtMsgType> of)
    {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList out;
        for (int i = 0; i < lines().size(); ++i)
            if (std::find(of.begin(), of.end(), types().at(i)) != of.end())
                out << lines().at(i);
        return out;
    }
    // Lines containing the fragment.
    static int count(const QString &fragment)
    {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const QString &line : qAsConst(lines()))
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }
    // Lines equal to the text.
    static int exactCount(const QString &text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines().count(text);
    }
    // When each line containing the fragment came, in ms from install(), in order.
    static QList<qint64> loggedAt(const QString &fragment)
    {
        std::lock_guard<std::mutex> lock(mutex());
        QList<qint64> out;
        for (int i = 0; i < lines().size(); ++i)
            if (lines().at(i).contains(fragment))
                out << times().at(i);
        return out;
    }
    static bool anyStartsWith(const QString &head)
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (const QString &line : qAsConst(lines()))
            if (line.startsWith(head))
                return true;
        return false;
    }

private:
    static void installWith(bool quiet)
    {
        {
            std::lock_guard<std::mutex> lock(mutex());
            clock().start();
        }
        clear();
        s_quiet = quiet;
        s_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QList<qint64> &times()
    {
        static QList<qint64> t;
        return t;
    }
    static QList<QtMsgType> &types()
    {
        static QList<QtMsgType> t;
        return t;
    }
    static QElapsedTimer &clock()
    {
        static QElapsedTimer c;
        return c;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex());
            lines() << text;
            times() << clock().elapsed();
            types() << type;
        }
        if (s_quiet) {
            static const bool verbose = qEnvironmentVariableIsSet("KVO_TEST_VERBOSE");
            if (verbose || (type != QtInfoMsg && type != QtDebugMsg))
                fprintf(stderr, "%s\n", qPrintable(text));
        } else if (s_previous) {
            s_previous(type, ctx, text);
        }
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline bool s_quiet = false;
};
