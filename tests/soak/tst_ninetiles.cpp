// The whole program as a user keeps it running: signed in to the stand-in cloud, nine
// simulated cameras of both roads on a nine-tile page, all playing; every tile stopped
// and played again by its own buttons, one camera killed and brought back, two tiles
// recording, then SIGTERM. Built with the sanitizers, any report of theirs, a crash, a
// dump or a non-zero exit fails it, and so does a tile whose picture does not move at the
// end or a recording that does not decode to its end.

#include "../signin/SecureStandin.h"
#include "../support/PrivateDisplay.h"
#include "shell/MainWindowUI.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Generous: the sanitizer builds run several times slower, on a machine that builds
// other trees meanwhile.
const int kLongWait = 240000;
const QString kQuitLine = QStringLiteral("quit") + QString(82, QLatin1Char('-'));

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr, QString *err = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    const bool done = p.waitForFinished(kLongWait);
    if (exitCode)
        *exitCode = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QString xdotool(const QStringList &arguments) { return run(QStringLiteral("xdotool"), arguments).trimmed(); }

// One simulated camera process: its arguments, and whether it said it is ready.
struct Camera
{
    QString did;
    QStringList arguments;
    std::unique_ptr<QProcess> process;
    QByteArray out;

    bool start()
    {
        out.clear();
        process = std::make_unique<QProcess>();
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput,
                         [this] { out += process->readAllStandardOutput(); });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/kvo-camera"), arguments);
        return process->waitForStarted(60000);
    }
    bool ready() const { return out.contains("ready "); }
    void kill()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(60000);
        }
    }
    ~Camera()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->write("quit\n");
            if (!process->waitForFinished(20000))
                kill();
        }
    }
};

} // namespace

class TestNineTiles : public QObject
{
    Q_OBJECT

    SecureStandin cloud;
    QTemporaryDir dir;
    QString work, storage, stderrFile;
    std::vector<std::unique_ptr<Camera>> cameras;
    QProcess program;
    QRect window;
    QList<QRect> tiles;         // on the screen, page order
    QStringList tileDid;        // the camera each tile plays
    QPoint pointer{5, 5};
    bool passed = false;

    QString log() const { return QString::fromUtf8(readAll(work + QStringLiteral("/log.txt"))); }
    int count(const QString &text) const { return log().count(text); }

    // The page's tiles, from the window's place and the grid's own geometry: the grid
    // area is the window less its left bar (120) and its title and bottom bars (48, 30).
    void findTiles()
    {
        const QSize area = window.size() - QSize(120, 48 + 30);
        const GridCellGeometry g = MainWindowUI::calcCellSize(area, 3);
        const int stepX = g.tile.width() + 2 * g.margin;
        const int stepY = g.tile.height() + 2 * g.margin;
        tiles.clear();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                tiles << QRect(window.topLeft() + QPoint(120 + g.left + stepX * c, 48 + g.top + stepY * r), g.tile);
    }

    // The pointer goes there as a hand moves it: in small steps at a hand's pace (one
    // xdotool run for the whole way: a process per step is slow on a busy machine).
    void moveTo(const QPoint &to)
    {
        const QPoint from = pointer;
        const int steps = qMax(1, int(QLineF(from, to).length() / 24));
        QStringList way;
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            way << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "sleep" << "0.01";
        }
        xdotool(way);
        pointer = to;
    }

    // Clicks there until done() holds: a click on a control that is still sliding in,
    // or on a window that does not take input yet, is lost on a busy machine.
    bool clickUntil(const QPoint &at, const std::function<bool()> &done)
    {
        QDeadlineTimer deadline(kLongWait);
        while (!done()) {
            if (deadline.hasExpired() || program.state() != QProcess::Running)
                return false;
            moveTo(at + QPoint(3, 0));
            moveTo(at);
            QTest::qWait(400);   // the bar slides in over 300 ms
            xdotool({"click", "1"});
            (void)QTest::qWaitFor(done, 5000);
        }
        return true;
    }

    QPoint stopButton(const QRect &tile) const { return QPoint(tile.left() + 2 + 17, tile.bottom() - 40); }
    QPoint recordButton(const QRect &tile) const
    {
        return QPoint(tile.right() - 2 - 138 + 32 + 3 + 25, tile.bottom() - 80 + 61);
    }

    // Each tile's video, twice a second apart: a playing tile's picture changes and is
    // not one colour. The tiles that do not, by camera.
    QStringList stillTiles()
    {
        moveTo(QPoint(5, 5));
        QTest::qWait(500);   // the bars slide away
        QScreen *screen = QGuiApplication::primaryScreen();
        const QImage first = screen->grabWindow(0).toImage();
        QTest::qWait(1000);
        const QImage second = screen->grabWindow(0).toImage();
        QStringList still;
        for (int i = 0; i < tiles.size(); ++i) {
            const QRect video = tiles.at(i).adjusted(0, 30, 0, 0);
            int changed = 0, total = 0;
            QSet<QRgb> colours;
            for (int y = video.top(); y <= video.bottom(); y += 3) {
                for (int x = video.left(); x <= video.right(); x += 3) {
                    const QRgb a = first.pixel(x, y);
                    changed += a != second.pixel(x, y);
                    colours.insert(a & 0xf0f0f0);
                    ++total;
                }
            }
            // Few colours alone do not make a tile still: a simple pattern that moves
            // across most of the tile is video all the same.
            if (changed < total / 100 || (colours.size() < 20 && changed < total / 2))
                still << QStringLiteral("%1 (%2 of %3 points changed, %4 colours)")
                             .arg(tileDid.value(i), QString::number(changed), QString::number(total),
                                  QString::number(colours.size()));
        }
        const QString shot = qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/../screens");
        QDir().mkpath(shot);
        second.save(shot + QStringLiteral("/soak_ninetiles.png"));
        return still;
    }

    // The cameras whose tile is not playing by the log: their last start, stop or failure
    // line is not a start.
    QStringList notPlayingByLog() const
    {
        const QString text = log();
        QStringList out;
        for (const QString &did : tileDid) {
            const QString p = QStringLiteral("camera %1: ").arg(did);
            const int started = text.lastIndexOf(p + QStringLiteral("video started"));
            const int ended = qMax(text.lastIndexOf(p + QStringLiteral("to stop video")),
                                   qMax(text.lastIndexOf(p + QStringLiteral("play error")),
                                        text.lastIndexOf(p + QStringLiteral("video stopped"))));
            if (started < 0 || ended > started)
                out << did;
        }
        return out;
    }

    int startsOf(const QString &did) const { return count(QStringLiteral("camera %1: video started").arg(did)); }

    QString sanitizerReports() const
    {
        const QString err = QString::fromUtf8(readAll(stderrFile));
        QStringList found;
        for (const QString &line : err.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("Sanitizer")) || line.contains(QLatin1String("runtime error:"))
                || line.contains(QLatin1String("free(): ")) || line.contains(QLatin1String("corrupted")))
                found << line;
        }
        return found.isEmpty() ? QString() : err.right(20000);
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "ffprobe"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP("xdotool and ffprobe are needed");
        QVERIFY(dir.isValid());
        QVERIFY2(cloud.start(), qPrintable(cloud.error()));
        work = dir.filePath(QStringLiteral("work"));
        storage = dir.filePath(QStringLiteral("videos"));
        stderrFile = dir.filePath(QStringLiteral("program-stderr.txt"));
        QVERIFY(QDir().mkpath(work) && QDir().mkpath(storage));

        // Nine cameras: the seeded account's four (two of each road) and copies of them
        // under dids of their own, three more of the session library, two more TUTK.
        // The neighbour's shared camera (offline, no simulated camera) leaves the page.
        standin::AccountStore &account = cloud.cloud().account();
        QVERIFY(account.removeCamera(QStringLiteral("cam-shared-03")));
        // Every tile plays at a click: the hallway camera's PIN is off.
        QVERIFY(account.updateCamera(QStringLiteral("cam-vantrel-02"), QJsonObject{{"pin", ""}}));
        const QJsonObject seeded = account.snapshot();
        auto camera = [&](const QString &did) {
            for (const QJsonValue &v : seeded.value(QStringLiteral("cameras")).toArray())
                if (v.toObject().value(QStringLiteral("did")).toString() == did)
                    return v.toObject();
            return QJsonObject();
        };
        for (int i = 1; i <= 3; ++i) {
            QJsonObject cam = camera(QStringLiteral("cam-quenta-01"));
            const QString did = QStringLiteral("cam-soak-v%1").arg(i);
            cam.insert("did", did);
            cam.insert("name", QStringLiteral("Porch %1").arg(i));
            cam.insert("p2p_id", QStringLiteral("KVOSOAKV%1").arg(i));
            QJsonObject vask = cam.value("vask").toObject();
            vask.insert("p2p_id", QStringLiteral("TKSOAKV%1").arg(i));
            vask.insert("token", QStringLiteral("50a4c0de0000000%1").arg(i));
            vask.remove("device_public_key");
            cam.insert("vask", vask);
            QVERIFY(account.addCamera(cam, QStringLiteral("room-living")));
        }
        for (int i = 1; i <= 2; ++i) {
            QJsonObject cam = camera(i == 1 ? QStringLiteral("cam-v2-04") : QStringLiteral("cam-hub-05"));
            const QString did = QStringLiteral("cam-soak-t%1").arg(i);
            cam.insert("did", did);
            cam.insert("name", QStringLiteral("Shed %1").arg(i));
            cam.insert("p2p_id", QStringLiteral("KVOTK5041000%1AAAAAAA").arg(i));
            QVERIFY(account.addCamera(cam, QStringLiteral("room-living")));
        }

        // Their arguments as the demo gives them (clip, sound and rate by profile).
        const QString accountFile = dir.filePath(QStringLiteral("account.json"));
        QFile f(accountFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(account.snapshot()).toJson());
        f.close();
        int rc = -1;
        QString err;
        const QString source = qEnvironmentVariable("KVO_SOURCE_DIR");
        const QString lines = run(QStringLiteral("python3"),
                                  {source + QStringLiteral("/platform/login/demo_cameras.py"), accountFile}, &rc, &err);
        QVERIFY2(rc == 0, qPrintable(err));
        const QString media = qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/../test-media/");
        for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList c = line.split(QLatin1Char(' '));
            QCOMPARE(c.size(), 8);
            auto cam = std::make_unique<Camera>();
            cam->did = c[1];
            if (c[0] == QLatin1String("vask"))
                cam->arguments = QStringList{"--api", QStringLiteral("https://127.0.0.1:%1").arg(cloud.port(standin::Host::Api)),
                                             "--ca", cloud.certificateFile(), "--did", c[1], "--token", c[4],
                                             "--model", c[2], "--fps", "25", "--join-live", "1"};
            else
                cam->arguments = QStringList{"--tutk", "--admin",
                                             QStringLiteral("http://127.0.0.1:%1").arg(cloud.cloud().adminPort()),
                                             "--did", c[1]};
            cam->arguments << "--media" << media + c[5] << "--audio" << media + c[6] << "--audio-rate" << c[7]
                           << "--timeline" << "300";
            QVERIFY2(cam->start(), qPrintable(c[1]));
            cameras.push_back(std::move(cam));
        }
        QCOMPARE(int(cameras.size()), 9);
        for (const auto &cam : cameras)
            QVERIFY2(QTest::qWaitFor([&] { return cam->ready(); }, kLongWait), qPrintable(cam->did));

        // A returning user's settings: the nine-tile page, English, the videos' folder.
        const QString config = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/tessaro/KVO Camera/Config");
        QVERIFY(QDir().mkpath(config));
        QFile info(config + QStringLiteral("/app_info"));
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write(R"({"settings":{"page_mode":3}})");
        info.close();
        QFile cfg(work + QStringLiteral("/config.dll"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(QJsonDocument(QJsonObject{{"countryCode", "CN"}, {"machineCode", "cn"}, {"language", 1},
                                            {"filestorage", storage}})
                      .toJson(QJsonDocument::Compact));
        cfg.close();
        QFile::copy(qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/../dist/lang.dll"),
                    work + QStringLiteral("/lang.dll"));
    }

    void ninePlayingTilesLastTheDay()
    {
        QElapsedTimer took;
        took.start();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVO_LOGIN_TEST_MODE", "succeed");
        env.insert("KVO_LOGIN_ACCOUNT", cloud.user().value("account").toString());
        env.insert("KVO_LOGIN_PASSWORD", cloud.user().value("password").toString());
        // Mesa's software driver leaks two small blocks whose callers cannot be unwound
        // once it is unloaded at the end (as in the look tests): the leak check is off for
        // the program; every use after free or write past a buffer is still caught.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(stderrFile);
        program.start(qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/KVO Camera"), QStringList());
        QVERIFY(program.waitForStarted());
        auto alive = [this] { return program.state() == QProcess::Running; };
        auto failed = [this](const char *what) {
            return QStringLiteral("%1\n-- the log's end:\n%2\n-- standard error:\n%3")
                .arg(QLatin1String(what), log().right(6000), QString::fromUtf8(readAll(stderrFile).right(20000)));
        };

        // The main window: the largest shown window of the process.
        QVERIFY2(QTest::qWaitFor([&] {
                     window = QRect();
                     for (const QString &id : xdotool({"search", "--onlyvisible", "--pid",
                                                       QString::number(program.processId())})
                                                  .split('\n', Qt::SkipEmptyParts)) {
                         QRect r;
                         for (const QString &kv : xdotool({"getwindowgeometry", "--shell", id}).split('\n')) {
                             const int v = kv.section('=', 1).toInt();
                             if (kv.startsWith("X="))
                                 r.moveLeft(v);
                             else if (kv.startsWith("Y="))
                                 r.moveTop(v);
                             else if (kv.startsWith("WIDTH="))
                                 r.setWidth(v);
                             else if (kv.startsWith("HEIGHT="))
                                 r.setHeight(v);
                         }
                         if (r.width() * r.height() > window.width() * window.height())
                             window = r;
                     }
                     return (window.width() > 600 && count(QStringLiteral("there are ")) > 0) || !alive();
                 }, kLongWait),
                 qPrintable(failed("no main window")));
        QVERIFY2(alive(), qPrintable(failed("the program ended at its start")));
        findTiles();

        // Every tile played by a click on it; which camera it plays, from the log.
        for (int i = 0; i < tiles.size(); ++i) {
            QString did;
            QVERIFY2(clickUntil(tiles.at(i).center() + QPoint(0, 15), [&] {
                         for (const auto &cam : cameras)
                             if (!tileDid.contains(cam->did)
                                 && count(QStringLiteral("camera %1: play video at").arg(cam->did)) > 0) {
                                 did = cam->did;
                                 return true;
                             }
                         return false;
                     }),
                     qPrintable(failed("a tile did not start")));
            tileDid << did;
        }
        QVERIFY2(QTest::qWaitFor([&] { return notPlayingByLog().isEmpty() || !alive(); }, kLongWait),
                 qPrintable(failed(qPrintable(QStringLiteral("not playing: ") + notPlayingByLog().join(", ")))));
        QStringList still = stillTiles();
        QVERIFY2(still.isEmpty(), qPrintable(failed(qPrintable(QStringLiteral("still: ") + still.join(", ")))));
        qInfo("nine tiles playing after %lld s", took.elapsed() / 1000);

        // Stop every tile by its bar's stop and play it again by its own play button.
        for (int round = 0; round < 2; ++round) {
            QMap<QString, int> starts;
            for (int i = 0; i < tiles.size(); ++i) {
                const QString did = tileDid.at(i);
                starts[did] = startsOf(did);
                const int stops = count(QStringLiteral("camera %1: to stop video").arg(did));
                QVERIFY2(clickUntil(stopButton(tiles.at(i)),
                                    [&] { return count(QStringLiteral("camera %1: to stop video").arg(did)) > stops; }),
                         qPrintable(failed(qPrintable(QStringLiteral("tile %1 did not stop").arg(did)))));
            }
            for (int i = 0; i < tiles.size(); ++i) {
                const QString did = tileDid.at(i);
                const QString play = QStringLiteral("camera %1: play video at").arg(did);
                const int plays = count(play);
                QVERIFY2(clickUntil(tiles.at(i).center() + QPoint(0, 15), [&] { return count(play) > plays; }),
                         qPrintable(failed(qPrintable(QStringLiteral("tile %1 did not play again").arg(did)))));
            }
            QVERIFY2(QTest::qWaitFor([&] {
                         for (const QString &did : tileDid)
                             if (startsOf(did) <= starts.value(did))
                                 return !alive();
                         return true;
                     }, kLongWait),
                     qPrintable(failed("the tiles did not all start again")));
        }

        // One TUTK camera killed: its tile fails, replays and plays again once the camera
        // is back.
        Camera *killed = nullptr;
        for (const auto &cam : cameras)
            if (cam->arguments.first() == QLatin1String("--tutk"))
                killed = cam.get();
        QVERIFY(killed);
        const int before = startsOf(killed->did);
        const int failures = count(QStringLiteral("camera %1: automatic replay").arg(killed->did));
        killed->kill();
        QVERIFY2(QTest::qWaitFor([&] {
                     return count(QStringLiteral("camera %1: automatic replay").arg(killed->did)) > failures || !alive();
                 }, kLongWait),
                 qPrintable(failed("the killed camera's tile did not replay")));
        QVERIFY(killed->start());
        QVERIFY2(QTest::qWaitFor([&] { return startsOf(killed->did) > before || !alive(); }, kLongWait),
                 qPrintable(failed("the killed camera's tile did not come back")));

        // Two tiles recording, one of each road.
        QList<int> recorded;
        for (int i = 0; i < tiles.size() && recorded.size() < 2; ++i) {
            const bool tutk = [&] {
                for (const auto &cam : cameras)
                    if (cam->did == tileDid.at(i))
                        return cam->arguments.first() == QLatin1String("--tutk");
                return false;
            }();
            if (recorded.size() == int(tutk))
                recorded << i;
        }
        QCOMPARE(recorded.size(), 2);
        for (int i : recorded) {
            const QString on = QStringLiteral("camera %1: to record on").arg(tileDid.at(i));
            QVERIFY2(clickUntil(recordButton(tiles.at(i)), [&] { return count(on) > 0; }),
                     qPrintable(failed(qPrintable(QStringLiteral("tile %1 did not record").arg(tileDid.at(i))))));
        }
        auto files = [&] {
            QStringList out;
            QDirIterator it(storage, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString f = it.next();
                if (!f.endsWith(QLatin1String(".jpg")) && !f.endsWith(QLatin1String(".png")))
                    out << f;
            }
            return out;
        };
        // Some ten seconds of each (a fragment a second, so the files grow as they record).
        QVERIFY2(QTest::qWaitFor([&] {
                     const QStringList f = files();
                     int big = 0;
                     for (const QString &path : f)
                         big += QFileInfo(path).size() > 400 * 1024;
                     return big >= 2 || !alive();
                 }, kLongWait),
                 qPrintable(failed("the recordings did not grow")));

        // At the end every tile plays, by the log and on the screen.
        QVERIFY2(notPlayingByLog().isEmpty(),
                 qPrintable(failed(qPrintable(QStringLiteral("not playing: ") + notPlayingByLog().join(", ")))));
        still = stillTiles();
        QVERIFY2(still.isEmpty(), qPrintable(failed(qPrintable(QStringLiteral("still: ") + still.join(", ")))));

        // SIGTERM: the close button's road, recordings saved, exit 0.
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY2(program.waitForFinished(kLongWait), qPrintable(failed("no end after SIGTERM")));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(failed(qPrintable(QStringLiteral("exit status %1, code %2")
                                                  .arg(int(program.exitStatus()))
                                                  .arg(program.exitCode())))));
        const QString reports = sanitizerReports();
        QVERIFY2(reports.isEmpty(), qPrintable(reports));
        QVERIFY2(log().endsWith(kQuitLine + QLatin1Char('\n')), qPrintable(failed("no quit line")));
        QVERIFY2(!log().contains(QLatin1String("Succeed to write minidump")), qPrintable(failed("a crash dump")));

        // Each recording decodes without an error, to its end.
        const QStringList recordings = files();
        QCOMPARE(recordings.size(), 2);
        for (const QString &path : recordings) {
            int rc = -1;
            QString err;
            // In the file's own time base: pictures stamped by arrival may lie closer than a
            // frame period.
            run(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-enc_time_base", "-1", "-f", "null", "-"},
                &rc, &err);
            QVERIFY2(rc == 0 && err.trimmed().isEmpty(), qPrintable(path + QLatin1Char('\n') + err));
            const double length =
                run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path})
                    .trimmed()
                    .toDouble();
            const QStringList times = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v",
                                                                      "-show_entries", "frame=pts_time", "-of",
                                                                      "csv=p=0", path})
                                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QVERIFY2(!times.isEmpty(), qPrintable(path));
            // A frame with side data carries more fields after its time ("7.98,"), and a frame
            // without a time has an empty line: the last picture is the last line with a time.
            double last = 0;
            for (int i = times.size() - 1; i >= 0; --i) {
                bool ok = false;
                last = times[i].section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
                if (ok)
                    break;
                last = 0;
            }
            qInfo("%s: %.1f s, %d pictures, the last at %.2f s", qPrintable(QFileInfo(path).fileName()), length,
                  int(times.size()), last);
            QVERIFY2(length >= 5.0, qPrintable(path));
            QVERIFY2(last >= length - 1.5, qPrintable(QStringLiteral("%1: the pictures end at %2 s of %3 s")
                                                          .arg(path).arg(last).arg(length)));
        }
        qInfo("the whole run took %lld s", took.elapsed() / 1000);
        passed = true;
    }

    void cleanupTestCase()
    {
        if (!passed) {
            // What the screen showed, and the program's folder kept for its log.
            const QString shots = qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/../screens");
            QDir().mkpath(shots);
            QGuiApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/soak_ninetiles_failed.png"));
            dir.setAutoRemove(false);
            qInfo("the run's folder is kept: %s", qPrintable(dir.path()));
        }
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(60000);
        }
        cameras.clear();
    }
};

KVO_GUI_TEST_MAIN_SCREEN(TestNineTiles, "1920x1080x24")
#include "tst_ninetiles.moc"
