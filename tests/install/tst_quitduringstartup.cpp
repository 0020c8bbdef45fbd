// A quit signal while the program is still starting: the program is held at one stage
// (the device-profile fetch, the sign-in program's request and the account service
// stalled by the stand-in cloud, a credential store that never answers, or the sign-in
// dialog up), then gets SIGTERM or SIGINT. It ends within seconds with 0, its quit line last in
// the log, the sign-in program it started gone, and no sign-in program started after
// the signal.

#include "SecureStandin.h"

#include "core/AccountStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

const QByteArray kQuitLine = QByteArray("quit") + QByteArray(82, '-');

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The running children of a process with that command name.
QList<qint64> childrenNamed(qint64 parent, const QByteArray &name)
{
    QList<qint64> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 2 && rest.at(0) != "Z" && rest.at(1).toLongLong() == parent
            && stat.mid(open + 1, close - open - 1) == name)
            out << pid;
    }
    return out;
}

bool alive(qint64 pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

QString xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// A D-Bus object that takes every call and never answers it: a credential store that
// does not respond.
class SilentService : public QDBusVirtualObject
{
public:
    int calls = 0;
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        ++calls;
        return true; // taken, no reply
    }
};

} // namespace

class TestQuitDuringStartup : public QObject
{
    Q_OBJECT

    SecureStandin cloud;
    QTemporaryDir dir;
    int row = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(cloud.start(), qPrintable(cloud.error()));
    }

    void quitSignalEndsTheStartUp_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("signo");
        for (const char *stage : {"profile fetch", "keychain read", "sign-in dialog", "sign-in program's request",
                                  "account service request"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, SIGTERM").arg(QLatin1String(stage))))
                << QString::fromLatin1(stage) << int(SIGTERM);
            QTest::newRow(qPrintable(QStringLiteral("%1, SIGINT").arg(QLatin1String(stage))))
                << QString::fromLatin1(stage) << int(SIGINT);
        }
    }
    void quitSignalEndsTheStartUp()
    {
        QFETCH(QString, stage);
        QFETCH(int, signo);
        cloud.reset();
        // No saved account: the sign-in program runs (a read that fails goes on to it too).
        QVERIFY(keychainDelete(QStringLiteral("account")));

        const QString base = dir.filePath(QStringLiteral("row-%1").arg(++row));
        const QString work = base + QStringLiteral("/work");
        const QString trace = base + QStringLiteral("/sign-in-runs");
        QVERIFY(QDir().mkpath(work));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
        env.insert(QStringLiteral("KVO_LOGIN_TRACE_FILE"), trace);
        env.insert(QStringLiteral("KVO_LOGIN_ACCOUNT"), cloud.user().value(QStringLiteral("account")).toString());
        env.insert(QStringLiteral("KVO_LOGIN_PASSWORD"), cloud.user().value(QStringLiteral("password")).toString());
        env.insert(QStringLiteral("KVO_LOGIN_TEST_MODE"), QStringLiteral("succeed"));

        // Where the program is held, and how the test sees that it got there.
        std::function<bool()> held;
        std::unique_ptr<QProcess> bus;
        SilentService silentSecrets;
        const auto stall = [&](const char *host, const char *path) {
            cloud.addFault({{"host", host}, {"path", path}, {"delay_ms", 20000}, {"count", 1}});
            // The rule is used up when its request has come: the request now waits.
            held = [&] { return cloud.cloud().faults().list().isEmpty(); };
        };
        if (stage == QLatin1String("profile fetch")) {
            stall("files", "/desktop-client-config/p2p_type_pc.conf");
        } else if (stage == QLatin1String("keychain read")) {
            // A session bus of the row's own whose Secret Service takes every call and
            // answers none.
            bus.reset(new QProcess);
            bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                       QStringLiteral("--print-address")});
            QVERIFY(bus->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(bus->canReadLine(), 30000);
            const QString address = QString::fromLatin1(bus->readLine()).trimmed();
            QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("silent-secrets"));
            QVERIFY(connection.isConnected());
            QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
            QVERIFY(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silentSecrets,
                                                     QDBusConnection::SubPath));
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
            held = [&] { return silentSecrets.calls > 0; };
        } else if (stage == QLatin1String("sign-in dialog")) {
            if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
                QSKIP("xdotool is not installed");
            env.remove(QStringLiteral("KVO_LOGIN_TEST_MODE"));
            held = [] { return false; }; // set once the program has started
        } else if (stage == QLatin1String("sign-in program's request")) {
            stall("account", "/standin/login");
        } else {
            stall("account", "/pass/serviceLogin");
        }

        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/KVO Camera"), QStringList());
        QVERIFY(program.waitForStarted());
        const qint64 pid = program.processId();
        if (stage == QLatin1String("sign-in dialog")) {
            held = [pid] {
                const QList<qint64> helper = childrenNamed(pid, "KVOClientLogin");
                return !helper.isEmpty()
                    && !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(helper.first())})
                            .isEmpty();
            };
        }
        QTRY_VERIFY2_WITH_TIMEOUT(held() || program.state() != QProcess::Running,
                                  qPrintable(QStringLiteral("held at the %1").arg(stage)), 90000);
        QVERIFY2(program.state() == QProcess::Running, readAll(work + "/log.txt").right(3000).constData());
        const QList<qint64> helpers = childrenNamed(pid, "KVOClientLogin");
        const int runsBefore = readAll(trace).count('\n');

        QCOMPARE(::kill(pid_t(pid), signo), 0);
        QVERIFY2(program.waitForFinished(10000), "no answer to the signal within 10 s");
        const QByteArray log = readAll(work + "/log.txt");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, log.right(3000).constData());
        QVERIFY2(log.endsWith(kQuitLine + '\n'), log.right(3000).constData());
        QVERIFY(log.contains(QStringLiteral("signal %1 (%2) received: quit").arg(signo).arg(QString::fromLocal8Bit(strsignal(signo))).toUtf8()));
        // The sign-in program it had started is gone; none was started after the signal,
        // and no failure was offered.
        if (bus) {
            QDBusConnection::disconnectFromBus(QStringLiteral("silent-secrets"));
            bus->terminate();
            bus->waitForFinished(10000);
        }
        for (qint64 helper : helpers)
            QTRY_VERIFY_WITH_TIMEOUT(!alive(helper), 10000);
        QCOMPARE(readAll(trace).count('\n'), runsBefore);
        QVERIFY(!log.contains("{45427AC7"));
        if (stage != QLatin1String("sign-in dialog") && stage != QLatin1String("sign-in program's request"))
            QVERIFY(helpers.isEmpty());
        else
            QCOMPARE(helpers.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestQuitDuringStartup)
#include "tst_quitduringstartup.moc"
