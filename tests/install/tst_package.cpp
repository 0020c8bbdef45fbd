// The Debian package built by CPack against what the program really loads on this
// system: the program signed in (its account stored in the credential store) and an
// audio output playing through Qt's audio plugin map files whose packages the .deb's
// Depends must pull in, for a system installed with --no-install-recommends has
// nothing else. lintian finds no error in the package.

#include "InstallHarness.h"
#include "PackageClosure.h"
#include "SecureStandin.h"

#include "core/AccountStore.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QBuffer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtMath>

using namespace install;

// Packages the build once, resolves the Depends field into a set of package names, and checks
// files mapped by live processes against that set. initTestCase must succeed first, since the
// tests read the package path and the closure it leaves in the fields. One test reads the mappings
// of a separately started program, the other those of the test process itself. Both first make
// sure that something relevant was mapped, because an empty list would pass the comparison without
// proving anything. The last test looks only at the package file.
class TestPackage : public QObject
{
    Q_OBJECT

    SecureStandin cloud;
    QTemporaryDir dir;
    QString deb;
    QStringList depends;
    // Grown from depends by closureOf(); depends itself is kept for the failure messages, so a
    // report shows which list came up short.
    QSet<QString> closure;

private slots:
    void initTestCase()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer build maps its sanitizer runtime, which is not what the package ships");
#endif
        // A skip here in initTestCase skips every test of the class, not just the set-up.
        for (const char *tool : {"dpkg-deb", "dpkg", "apt-cache"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP("not a Debian system");
        QVERIFY(dir.isValid());
        QVERIFY2(cloud.start(), qPrintable(cloud.error()));
        // A saved account of another test would be read, not stored, by this start.
        keychainDelete(QStringLiteral("account"));

        // cpack's -B sends the package into the temporary directory, so the build tree gains no
        // .deb and the search below finds only this run's result.
        const QString out = dir.filePath(QStringLiteral("package"));
        QProcess cpack;
        cpack.setProcessChannelMode(QProcess::MergedChannels);
        cpack.setWorkingDirectory(QStringLiteral(KVO_BUILD_DIR));
        cpack.start(QStringLiteral(KVO_CPACK_COMMAND),
                    {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                     QStringLiteral(KVO_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), out});
        QVERIFY(cpack.waitForFinished(300000));
        QVERIFY2(cpack.exitCode() == 0, cpack.readAll().constData());
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Exactly one: with several packages, first() would pick one and the Depends of the others
        // would go unchecked.
        QCOMPARE(debs.size(), 1);
        deb = out + QLatin1Char('/') + debs.first();

        depends = package::namesInRelation(
            package::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Depends")}));
        // Two probes of the set-up itself: a field that was not parsed or a closure that was not
        // resolved stops here, rather than as a long list of stray files in the tests.
        QVERIFY(depends.contains(QStringLiteral("libqt5widgets5")));
        closure = package::closureOf(depends);
        QVERIFY(closure.contains(QStringLiteral("libqt5core5a")));
    }

    // Signed in through the sign-in program, the account stored, the camera list shown.
    void signedInProgramLoadsOnlyWhatThePackagePullsIn()
    {
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString work = dir.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(work));
        const QString quitFile = work + QStringLiteral("/quit");
        QProcessEnvironment env = userEnvironment(home, QStringLiteral("en_US.UTF-8"), cloud.user());
        // The program's settings and lock belong to this test (the session's HOME is not).
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("KVO_TEST_QUIT_FILE"), quitFile);
        QProcess program;
        program.setProcessEnvironment(env);
        // log.txt is looked for in this directory below, so the working directory and the log path
        // must stay together.
        program.setWorkingDirectory(work);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The program that runs is the one in KVO_TEST_BIN_DIR; the .deb is never unpacked or
        // installed, and only its Depends enters the comparison.
        program.start(qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/KVO Camera"), QStringList());
        QVERIFY(program.waitForStarted());
        // The wait also ends when the program exits, so an early crash does not cost the full 120
        // s. The check after it tells the two cases apart and shows the end of the log.
        QTRY_VERIFY2_WITH_TIMEOUT(readAll(work + "/log.txt").contains("there are ")
                                      || program.state() != QProcess::Running,
                                  "the camera list", 120000);
        QVERIFY2(program.state() == QProcess::Running, readAll(work + "/log.txt").right(3000).constData());
        // Must be read while the program runs: its mappings vanish with the process. Only then is
        // the quit file created.
        const QSet<QString> mapped = package::mappedFiles(program.processId());
        QFile(quitFile).open(QIODevice::WriteOnly);
        QVERIFY(program.waitForFinished(60000));

        // The account went into the Secret Service: qtkeychain had its library.
        QVERIFY2(!keychainReadBytes(QStringLiteral("account")).isEmpty(), readAll(work + "/log.txt").right(3000).constData());
        QVERIFY2(!readAll(work + "/log.txt").contains("Storing failed"), readAll(work + "/log.txt").right(3000).constData());
        QVERIFY(!mapped.isEmpty());
        const QStringList outside = package::outsideClosure(mapped, closure);
        QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("loaded, but not pulled in by Depends (%1): %2")
                                                   .arg(depends.join(QLatin1String(", ")),
                                                        outside.join(QLatin1String("; ")))));
    }

    // Sound: Qt's audio plugin and what it opens, loaded when an output starts to play.
    void audioOutputLoadsOnlyWhatThePackagePullsIn()
    {
        // Taken before the first audio call, as asking for the default device can already load the
        // plugin. What the test program had mapped for itself is subtracted later.
        const QSet<QString> before = package::mappedFiles(QCoreApplication::applicationPid());
        const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
        QVERIFY2(!device.isNull(), "no audio output device: Qt's audio plugins are missing");
        QAudioFormat format;
        format.setSampleRate(16000);
        format.setChannelCount(1);
        format.setSampleSize(16);
        format.setSampleType(QAudioFormat::SignedInt);
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setCodec(QStringLiteral("audio/pcm"));
        QVERIFY(device.isFormatSupported(format));
        // One second of sound: 16000 mono samples of 2 bytes each, 32000 bytes.
        QByteArray tone(16000 * 2, Qt::Uninitialized);
        auto *samples = reinterpret_cast<qint16 *>(tone.data());
        // A 440 Hz sine, about 36.4 samples per period. Sample 0 is 0 and sample 9, near the first
        // crest, is 7999; the peak of 8000 stays well inside the qint16 range.
        for (int i = 0; i < 16000; ++i)
            samples[i] = qint16(8000 * qSin(2 * M_PI * 440 * i / 16000.0));
        // QBuffer reads from tone without owning it, so tone is declared first and outlives both
        // the buffer and the output.
        QBuffer source(&tone);
        source.open(QIODevice::ReadOnly);
        QAudioOutput output(device, format);
        output.start(&source);
        // Time processed above zero shows that playback really began, not merely that start()
        // returned. The mappings are read before stop(), while what playback needs is still in
        // use.
        QTRY_VERIFY_WITH_TIMEOUT(output.processedUSecs() > 0, 30000);
        const QSet<QString> mapped = package::mappedFiles(QCoreApplication::applicationPid());
        output.stop();

        QSet<QString> loaded = mapped - before;
        // Without a file from Qt's audio plugin directory among the new ones, the closure check
        // below would say nothing about sound.
        bool plugin = false;
        for (const QString &f : loaded)
            plugin = plugin || f.contains(QLatin1String("/plugins/audio/"));
        QVERIFY2(plugin, qPrintable(QStringList(loaded.values()).join(QLatin1String(", "))));
        const QStringList outside = package::outsideClosure(loaded, closure);
        QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("loaded, but not pulled in by Depends (%1): %2")
                                                   .arg(depends.join(QLatin1String(", ")),
                                                        outside.join(QLatin1String("; ")))));
    }

    void lintianFindsNoError()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
            QSKIP("lintian is not installed");
        QProcess lintian;
        lintian.setProcessChannelMode(QProcess::MergedChannels);
        // A limit of 0 lifts lintian's cap on how often one tag is shown, so the report lists each
        // occurrence.
        lintian.start(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb});
        QVERIFY(lintian.waitForFinished(300000));
        const QString report = QString::fromUtf8(lintian.readAll());
        QStringList errors;
        // Only lines starting with "E: " count, so warnings ("W: ") do not fail the test; the
        // failure message still carries the whole report.
        for (const QString &line : report.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("E: ")))
                errors << line;
        QVERIFY2(errors.isEmpty(), qPrintable(report));
        // A stripped package: the program and its libraries, a few MB.
        const QString size = package::run(QStringLiteral("dpkg-deb"),
                                          {QStringLiteral("--field"), deb, QStringLiteral("Installed-Size")});
        // Installed-Size is given in KiB, so 8000 is a little under 8 MiB.
        QVERIFY2(size.trimmed().toInt() < 8000, qPrintable(size));
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
