#pragma once
// A simulated camera (kvo-camera) in a process of its own, registered with the stand-in
// cloud of this test process; its report lines are read as they come.
#include "StandinHarness.h"

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <csignal>

struct SimCamera {
    QString did;
    QString token = QStringLiteral("a1b2c3d4e5f60718");
    QProcess proc;
    QStringList lines;
    QByteArray pending;
    // Extra environment of the camera process, e.g. the stand-ins' device-state controls.
    QStringList env;
    // The ready lines ("ready ", "ready tutk ") before the last start.
    int readyBefore = 0;

    // A camera record like the seeded ones, under a did of its own.
    static QJsonObject record(StandinHarness &cloud, const QString &did, const QString &model,
                              const QString &fw, const QString &pin, const QString &token)
    {
        QJsonObject cam = cloud.camera(QStringLiteral("cam-quenta-01"));
        cam.insert("did", did);
        cam.insert("name", QStringLiteral("Sim ") + did.right(4));
        cam.insert("model", model);
        cam.insert("fw_version", fw);
        cam.insert("pin", pin);
        cam.insert("p2p_id", QStringLiteral("KVOSIM") + did.toUpper());
        QJsonObject vask = cam.value("vask").toObject();
        vask.insert("p2p_id", QStringLiteral("TKSIM") + did.toUpper());
        vask.insert("token", token);
        vask.remove("device_public_key");
        cam.insert("vask", vask);
        return cam;
    }

    void add(StandinHarness &cloud, const QString &model = QStringLiteral("quenta.camera.c1"),
             const QString &fw = QStringLiteral("3.2.1_0450"), const QString &pin = QString())
    {
        cloud.server().account().addCamera(record(cloud, did, model, fw, pin, token), QStringLiteral("room-living"));
    }

    bool start(StandinHarness &cloud, const QStringList &extra)
    {
        QStringList args{"--api", QStringLiteral("http://127.0.0.1:%1").arg(cloud.server().port(standin::Host::Api)),
                         "--did", did, "--token", token, "--model", QStringLiteral("quenta.camera.c1")};
        return launch(args + extra, env);
    }

    // An older camera of the TUTK road, copied from a seeded record ("cam-v2-04" the
    // t3, "cam-hub-05" the hub) under this did and a peer-to-peer id of its own.
    void addTutk(StandinHarness &cloud, const QString &seeded)
    {
        QJsonObject cam = cloud.camera(seeded);
        cam.insert("did", did);
        cam.insert("name", QStringLiteral("Old ") + did.right(4));
        cam.insert("p2p_id", QStringLiteral("KVOTK") + QString::number(qHash(did), 16).toUpper().rightJustified(8, '0')
                                 + QStringLiteral("AAAAAAA"));
        cloud.server().account().addCamera(cam, QStringLiteral("room-living"));
    }

    // The camera with its TUTK personality; it reads its record from the stand-in.
    bool startTutk(StandinHarness &cloud, const QStringList &extra, const QStringList &env = {})
    {
        QStringList args{"--tutk", "--admin", QStringLiteral("http://127.0.0.1:%1").arg(cloud.server().adminPort()),
                         "--did", did, "--poll-ms", "100"};
        return launch(args + extra, this->env + env);
    }

    // A line for the camera's standard input ("pause", "state busy", "timeline odd", ...).
    void tell(const QByteArray &line) { proc.write(line + "\n"); }

    bool launch(const QStringList &args, const QStringList &env)
    {
        readyBefore = count(QStringLiteral("ready "));
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this] {
            pending += proc.readAllStandardOutput();
            int at;
            while ((at = pending.indexOf('\n')) >= 0) {
                lines << QString::fromLatin1(pending.left(at));
                pending.remove(0, at + 1);
            }
        });
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!env.isEmpty()) {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            for (const QString &kv : env)
                e.insert(kv.section('=', 0, 0), kv.section('=', 1));
            proc.setProcessEnvironment(e);
        }
        proc.start(qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/kvo-camera"), args);
        return proc.waitForStarted(20000);
    }

    // The ready line of the last start, within `ms`.
    bool waitReady(int ms = 30000)
    {
        return QTest::qWaitFor([this] { return count(QStringLiteral("ready ")) > readyBefore; }, ms);
    }

    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.startsWith(prefix);
        return n;
    }
    QStringList with(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    // The device id the camera listens under (see record()).
    QString p2pId() const { return QStringLiteral("TKSIM") + did.toUpper(); }
    // How many times the camera received one command id ("cmd <n> <id in hex>").
    int commands(unsigned command) const
    {
        const QString tail = QLatin1Char(' ') + QString::number(command, 16);
        int n = 0;
        for (const QString &l : lines)
            n += l.startsWith(QLatin1String("cmd ")) && l.endsWith(tail);
        return n;
    }
    // The bodies the camera logged for one command id, oldest first.
    QStringList bodies(int command) const
    {
        QStringList out;
        for (const QString &l : lines) {
            const QStringList f = l.split(' ');
            if (f.size() >= 3 && f[0] == QLatin1String("body") && f[2].toInt() == command)
                out << l.section(' ', 3);
        }
        return out;
    }
    void kill()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(20000);
        }
    }
    void quit()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.write("quit\n");
            if (!proc.waitForFinished(20000))
                kill();
        }
    }
    ~SimCamera()
    {
        const bool ended = proc.state() == QProcess::NotRunning;
        quit();
        // A failed test shows what the camera said, and whether it had ended before.
        if (QTest::currentTestFailed()) {
            for (const QString &l : lines)
                qInfo("camera %s said: %s", qPrintable(did), qPrintable(l));
            if (ended)
                qInfo("camera %s had ended: %s, code %d", qPrintable(did),
                      proc.exitStatus() == QProcess::CrashExit ? "crashed" : "exited", proc.exitCode());
        }
    }
};
