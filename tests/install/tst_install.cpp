// The installed program: `cmake --install` lays out the program folder, the launcher,
// the desktop entry and the Debian package; started from there as a new user it finds
// its language packs, signs in to the stand-in cloud, writes its files in the user's own
// folder and shows the first-run guide once.

#include "InstallHarness.h"
#include "SecureStandin.h"

#include "core/AccountStore.h"
#include "resources/kvo_resources.h"
#include "FramelessHelper.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

using namespace install;

namespace {

// Installs the build once into a temporary folder and checks it from outside: files and modes,
// library lookup, language packs, guides, real starts through the launcher and the Debian package.
// initTestCase() sets prefix, which slots such as layout() read. Qt Test runs slots in the order
// they are declared, and that matters here: the first row of startsAsANewUser() ends with both
// guide manifests gone from the program folder, so layout() and guideManifestsNameTheirControls()
// have to run before it. The file helpers give empty results for unreadable input, which their
// callers check.
QJsonObject readJson(const QString &path)
{
    // A missing file or broken JSON ends as an empty object, so the failure shows in the caller's
    // check of the array it expects.
    return QJsonDocument::fromJson(readAll(path)).object();
}

// The messages of a .ts file as (context, source, translation, finished).
struct TsMessage
{
    QString context, source, translation;
    // Stays true unless the translation element carries a type attribute.
    bool finished = true;
};

// Walks the file once and collects a message when its translation element is reached, so context
// and source must have been read by then, as the .ts layout has them. A file that cannot be opened
// gives an empty list.
QList<TsMessage> tsMessages(const QString &path)
{
    QList<TsMessage> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&f);
    QString context;
    TsMessage m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            // The name comes once at the head of a context, so it is kept for the messages that
            // follow until the next name replaces it.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starting from a fresh value keeps the source or the finished flag of the message
            // before from leaking into this one.
            m = TsMessage();
            m.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            m.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            // A finished translation has no type attribute; type="unfinished" therefore gives
            // false. Obsolete and vanished entries are no longer used by the program and are
            // dropped below.
            m.finished = type.isEmpty();
            m.translation = xml.readElementText();
            if (type != QLatin1String("obsolete") && type != QLatin1String("vanished"))
                out << m;
        }
    }
    return out;
}

// Tests UTF-16 units against 0x3000 to 0x9fff, which takes in CJK punctuation and the common
// ideographs: 确 is 0x786e and matches, while Latin letters lie far below.
bool hasChinese(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff)
            return true;
    return false;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

    SecureStandin cloud;
    // Holds the staged install, the home folders of the started programs and the built package,
    // and removes them all when the test object goes.
    QTemporaryDir dir;
    QString prefix;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(cloud.start(), qPrintable(cloud.error()));
        // A saved account of another test would be tried first; this user is new.
        keychainDelete(QStringLiteral("account"));
        prefix = dir.filePath(QStringLiteral("stage"));
        const QString error = installInto(prefix);
        // A failure here stops the whole run, because Qt Test skips the test functions once
        // initTestCase() has failed.
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void layout_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        for (const char *p : {"lib/kvo-camera/KVO Camera", "lib/kvo-camera/KVOClientLogin", "bin/kvo-camera"})
            QTest::newRow(p) << QString::fromLatin1(p) << true;
        // These are read or loaded but not started, so layout() expects them without an execute
        // permission.
        for (const char *p : {"lib/kvo-camera/libKVOWidgets.so", "lib/kvo-camera/libvask.so", "lib/kvo-camera/libkvo_tutk.so",
                              "lib/kvo-camera/libkvo_ppcs.so", "lib/kvo-camera/libkvo_p2pcore.so",
                              "lib/kvo-camera/lang.dll", "lib/kvo-camera/guides_cn.json", "lib/kvo-camera/guides_en.json",
                              "lib/kvo-camera/setting.ini", "lib/kvo-camera/privacy/cn/zh/license.html",
                              "lib/kvo-camera/privacy/cn/zh/privacy.html", "lib/kvo-camera/privacy/cn/en/license.html",
                              "lib/kvo-camera/privacy/cn/en/privacy.html", "share/applications/kvo-camera.desktop",
                              "share/icons/hicolor/256x256/apps/kvo-camera.png"})
            QTest::newRow(p) << QString::fromLatin1(p) << false;
    }
    void layout()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo info(prefix + QLatin1Char('/') + path);
        QVERIFY2(info.isFile(), qPrintable(info.filePath()));
        // Compared for equality, so a data file or library that is installed as executable fails
        // just like a program that is not.
        QCOMPARE(info.isExecutable(), executable);
    }

    // The program and the sign-in program find their libraries beside them alone.
    void librariesResolveBesideTheProgram()
    {
        for (const char *name : {"KVO Camera", "KVOClientLogin"}) {
            QProcess ldd;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // With LD_LIBRARY_PATH from the test's own environment, ldd could find a library
            // elsewhere and hide a missing search path in the installed program.
            env.remove(QStringLiteral("LD_LIBRARY_PATH"));
            ldd.setProcessEnvironment(env);
            ldd.start(QStringLiteral("ldd"), {programDir(prefix) + QLatin1Char('/') + QLatin1String(name)});
            QVERIFY(ldd.waitForFinished(30000));
            const QString out = QString::fromLocal8Bit(ldd.readAllStandardOutput());
            // ldd prints "not found" after the name of a library it cannot resolve.
            QVERIFY2(!out.contains(QLatin1String("not found")), qPrintable(out));
            if (QLatin1String(name) == QLatin1String("KVO Camera")) {
                // Being found is not enough for the program's own libraries: the line must read
                // like "libvask.so => prefix/lib/kvo-camera/libvask.so", not point into the build
                // folder.
                for (const char *lib : {"libKVOWidgets.so", "libvask.so", "libkvo_tutk.so"})
                    QVERIFY2(out.contains(QLatin1String(lib) + QLatin1String(" => ") + programDir(prefix)), qPrintable(out));
            }
        }
    }

    // Two packs whose translation files load and speak their language.
    void languagePacks()
    {
        const QJsonArray packs = readJson(programDir(prefix) + QStringLiteral("/lang.dll")).value("packs").toArray();
        QCOMPARE(packs.size(), 2);
        struct Expect { int id; const char *name; const char *language; const char *ok; };
        // The order counts: entry i is compared with pack i of lang.dll, and the ids are 0 and 1
        // in that order.
        const Expect expected[] = {{0, "简体中文", "语言", "确定"}, {1, "English", "Language", "OK"}};
        initKvoResources();
        // KVOWidgets carries its translations: a use keeps the library loaded.
        FramelessHelper keepWidgetsLoaded;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject pack = packs.at(i).toObject();
            // The default of -1 tells a missing id from a real one; with a default of 0 the first
            // pack would pass without having an id.
            QCOMPARE(pack.value("id").toInt(-1), expected[i].id);
            QCOMPARE(pack.value("name").toString(), QString::fromUtf8(expected[i].name));
            const QJsonArray uris = pack.value("uris").toArray();
            QCOMPARE(uris.size(), 2);
            QList<QTranslator *> loaded;
            for (const QJsonValue &uri : uris) {
                // The parent frees the translator if a check below leaves the function early; on
                // the normal path qDeleteAll() does it at the end of each pack.
                auto *t = new QTranslator(this);
                QVERIFY2(t->load(uri.toString(), QString(), QString(), QString()), qPrintable(uri.toString()));
                loaded << t;
            }
            // Each translator is asked directly and never installed, so the two languages cannot
            // mix. The first uri has to be the program's translation and the second the widget
            // library's.
            QCOMPARE(loaded.at(0)->translate("FaceMenu", "QMenuLanguage"), QString::fromUtf8(expected[i].language));
            QCOMPARE(loaded.at(1)->translate("KVOMessageBox", "QPushButtonOK"), QString::fromUtf8(expected[i].ok));
            qDeleteAll(loaded);
        }
    }

    // Every text of the program and of the widget library has its translation in both
    // packs, and the English one is English.
    void translationsComplete_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("english");
        QTest::newRow("program en") << "app/resources/lang/vcam_en.ts" << true;
        QTest::newRow("program zh") << "app/resources/lang/vcam_zh_CN.ts" << false;
        QTest::newRow("widgets en") << "widgets/langs/KVOWidgets_en.ts" << true;
        QTest::newRow("widgets zh") << "widgets/langs/KVOWidgets_zh.ts" << false;
    }
    void translationsComplete()
    {
        QFETCH(QString, file);
        QFETCH(bool, english);
        // The .ts sources are not installed, so they are read from the source tree. If
        // KVO_SOURCE_DIR is unset the path starts at the root folder, and a file not found there
        // gives an empty list, which the next check reports.
        const QList<TsMessage> messages = tsMessages(qEnvironmentVariable("KVO_SOURCE_DIR") + QLatin1Char('/') + file);
        QVERIFY(!messages.isEmpty());
        // Gathers the faulty messages as context::source, so one failure lists them all instead of
        // stopping at the first.
        QStringList wrong;
        for (const TsMessage &m : messages) {
            if (!m.finished || m.translation.isEmpty() || (english && hasChinese(m.translation)))
                wrong << m.context + QLatin1String("::") + m.source;
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String(", "))));
    }

    void guideManifestsNameTheirControls()
    {
        for (const char *name : {"guides_cn.json", "guides_en.json"}) {
            const QJsonObject manifest = readJson(programDir(prefix) + QLatin1Char('/') + QLatin1String(name));
            const QJsonArray guides = manifest.value("guides").toArray();
            QVERIFY2(!guides.isEmpty(), name);
            for (const QJsonValue &g : guides)
                QVERIFY(!g.toObject().value("placementTarget").toString().isEmpty());
        }
    }

    // Started from the launcher as a new user: the locale picks the pack, the guide
    // shows at the first start only, and every file lands in the user's own folder.
    void startsAsANewUser_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("languageLine");
        QTest::addColumn<QString>("guide");
        // This row has to come first: it uses up the guide manifests, and the Chinese row after it
        // relies on their absence and expects no guide.
        QTest::newRow("English, first start") << "en_US.UTF-8" << "language 1: pack \"English\"" << "guides_en.json";
        QTest::newRow("Chinese") << "zh_CN.UTF-8" << QString::fromUtf8("language 0: pack \"简体中文\"") << QString();
    }
    void startsAsANewUser()
    {
        QFETCH(QString, locale);
        QFETCH(QString, languageLine);
        QFETCH(QString, guide);
        // Each locale gets a home of its own, such as home-en_US.UTF-8, so no settings or log from
        // the row before are found.
        const QString home = dir.filePath(QStringLiteral("home-%1").arg(locale));
        QVERIFY(QDir().mkpath(home));
        const QString data = userDataDir(home);
        const QString quitFile = home + QStringLiteral("/quit");
        QProcessEnvironment env = userEnvironment(home, locale, cloud.user());
        // The file does not exist yet; creating it later is how the test asks the program to quit.
        env.insert(QStringLiteral("KVO_TEST_QUIT_FILE"), quitFile);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(launcher(prefix), QStringList());
        QVERIFY(program.waitForStarted());

        // Signed in, the camera list shown; with a manifest, the guide over it.
        const QString shown = guide.isEmpty() ? QStringLiteral(" new, ") : QStringLiteral("first-run guide shown");
        // The wait also ends when the program stops running, so a crash at startup is reported by
        // the exit checks below with the end of the log, not after the full 90 seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(readAll(data + "/log.txt").contains(shown.toUtf8()) || program.state() != QProcess::Running,
                                  qPrintable(shown), 90000);
        // The temporary QFile creates an empty file and closes it at once; its existence is the
        // signal, not its contents.
        QFile(quitFile).open(QIODevice::WriteOnly);
        QVERIFY(program.waitForFinished(60000));
        const QByteArray log = readAll(data + "/log.txt");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, log.right(3000).constData());
        // The quit line, "quit" and 82 dashes, must be the very last one, so a log that goes on
        // after it or breaks off before it fails.
        QVERIFY2(log.endsWith(kQuitLine.toLatin1() + '\n'), log.right(3000).constData());
        QCOMPARE(countLines(log, languageLine), 1);
        QCOMPARE(countLines(log, QStringLiteral("local lang not exist")), 0);
        QVERIFY(countLines(log, QStringLiteral("there are ")) == 1);
        if (!guide.isEmpty()) {
            // The full line is matched, so it proves which manifest was chosen, that it came from
            // the installed folder and that both bubbles found their controls.
            QCOMPARE(countLines(log, QStringLiteral("first-run guide shown from %1/%2, 2 of 2 bubbles at their controls")
                                         .arg(programDir(prefix), guide)),
                     1);
            // Both manifests must be gone after the guide was shown, the unused language too; that
            // is what keeps it from showing at the next start.
            QVERIFY(!QFile::exists(programDir(prefix) + "/guides_cn.json"));
            QVERIFY(!QFile::exists(programDir(prefix) + "/guides_en.json"));
        } else {
            QCOMPARE(countLines(log, QStringLiteral("first-run guide shown")), 0);
        }
        // The working folder is the user's own: the packs seen there, the profile cache
        // written there, and nothing new beside the program.
        QCOMPARE(QFileInfo(data + "/lang.dll").symLinkTarget(), programDir(prefix) + "/lang.dll");
        QVERIFY(QFileInfo(data + "/device_profile.dll").size() > 0);
        // These would appear here if the program had been started with its own folder as the
        // working folder.
        QVERIFY(!QFileInfo::exists(programDir(prefix) + "/log.txt"));
        QVERIFY(!QFileInfo::exists(programDir(prefix) + "/config.dll"));
    }

    // The launcher's data folder: XDG_DATA_HOME when absolute, else HOME's (the XDG rules
    // ignore a relative one, and the program is given the same answer); without HOME the
    // home folder comes from the password database. A stand-in program beside a copy of
    // the launcher prints where it was started.
    void launcherDataFolder_data()
    {
        QTest::addColumn<QString>("dataHome");   // XDG_DATA_HOME, "-" for none
        QTest::addColumn<bool>("withHome");
        QTest::addColumn<QString>("expected");   // the working folder, below the test's folder
        // The @ stands for the temporary folder of the row, which does not exist yet when the
        // table is built; launcherDataFolder() puts its path in.
        QTest::newRow("absolute XDG_DATA_HOME") << "@/xdg" << true << "@/xdg/tessaro/KVO Camera";
        QTest::newRow("relative XDG_DATA_HOME") << "relative/data" << true << "@/home/.local/share/tessaro/KVO Camera";
        QTest::newRow("no XDG_DATA_HOME") << "-" << true << "@/home/.local/share/tessaro/KVO Camera";
        QTest::newRow("no HOME") << "-" << false << "";
    }
    void launcherDataFolder()
    {
        QFETCH(QString, dataHome);
        QFETCH(bool, withHome);
        QFETCH(QString, expected);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString fake = base.filePath(QStringLiteral("prefix"));
        // The copy needs the same bin and lib layout as a real prefix, as programDir() and
        // launcher() build their paths from it.
        QVERIFY(QDir().mkpath(programDir(fake)) && QDir().mkpath(fake + QStringLiteral("/bin")));
        QVERIFY(QFile::copy(launcher(prefix), launcher(fake)));
        QFile program(programDir(fake) + QStringLiteral("/KVO Camera"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        // Prints the working folder and the two variables as the program receives them; the :-
        // form writes "unset" for a missing or empty XDG_DATA_HOME.
        program.write("#!/bin/sh\necho \"work=$(pwd) home=$HOME data=${XDG_DATA_HOME:-unset}\"\n");
        program.close();
        // A newly written file has no execute permission, and the launcher could not start it
        // without one.
        QVERIFY(program.setPermissions(program.permissions() | QFile::ExeOwner));
        QVERIFY(QFile::copy(programDir(prefix) + QStringLiteral("/lang.dll"), programDir(fake) + QStringLiteral("/lang.dll")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables are removed first, so a row sees only what it sets and nothing from the
        // account running the test.
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("HOME"));
        if (dataHome != QLatin1String("-"))
            env.insert(QStringLiteral("XDG_DATA_HOME"), QString(dataHome).replace(QLatin1Char('@'), base.path()));
        if (withHome)
            env.insert(QStringLiteral("HOME"), base.filePath(QStringLiteral("home")));
        QProcess run;
        run.setProcessEnvironment(env);
        // A relative XDG_DATA_HOME taken at face value would create its folder here, which the
        // last check of this function looks for.
        run.setWorkingDirectory(base.path());
        // The launcher is handed to sh as an argument, so its copy does not depend on its own
        // execute permission.
        QStringList arguments{launcher(fake)};
        QString program0 = QStringLiteral("sh");
        if (!withHome) {
            // A user whose home the password database gives: "nobody" (its home cannot
            // be made, which the launcher then says), run as that user when root.
            if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("needs root and setpriv to run as another user");
            // QTemporaryDir makes its folder open to its owner alone; without 0755 the other user
            // could not reach the launcher inside it.
            QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
            arguments = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                    QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"),
                                    launcher(fake)};
            program0 = QStringLiteral("setpriv");
        }
        run.start(program0, arguments);
        QVERIFY(run.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        // This is the shell's message for an unset variable under set -u, which a launcher reading
        // HOME or XDG_DATA_HOME without a default would give.
        QVERIFY2(!err.contains(QLatin1String("parameter not set")), qPrintable(err));
        if (expected.isEmpty()) {
            // nobody's home from the password database, not an unset variable.
            QVERIFY2(run.exitCode() != 0 && err.contains(QLatin1String("/nonexistent")), qPrintable(out + err));
            // In this row the launcher is meant to fail, so the checks for exit code 0 and the
            // working folder do not apply.
            return;
        }
        QCOMPARE(run.exitCode(), 0);
        const QString work = QString(expected).replace(QLatin1Char('@'), base.path());
        // The space after the path marks its end, so a longer folder name starting the same way
        // does not match.
        QVERIFY2(out.contains(QStringLiteral("work=%1 ").arg(work)), qPrintable(out + err));
        if (dataHome == QLatin1String("relative/data"))
            QVERIFY2(out.contains(QLatin1String("data=unset")), qPrintable(out));
        QVERIFY(!QDir(base.filePath(QStringLiteral("relative"))).exists());
    }

    // The Debian package holds the same layout under /usr and names what it needs.
    void debianPackage()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            QSKIP("dpkg-deb is not installed");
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
        // With none or several packages the test stops here, so first() below is sure to name the
        // one just built.
        QCOMPARE(debs.size(), 1);
        const QString deb = out + QLatin1Char('/') + debs.first();

        QProcess contents;
        contents.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
        QVERIFY(contents.waitForFinished(60000));
        const QString listing = QString::fromUtf8(contents.readAllStandardOutput());
        // The paths start with ./usr, so this also shows that the package does not carry the
        // staging prefix.
        for (const char *path : {"./usr/lib/kvo-camera/KVO Camera", "./usr/lib/kvo-camera/libKVOWidgets.so",
                                 "./usr/lib/kvo-camera/lang.dll", "./usr/lib/kvo-camera/guides_en.json",
                                 "./usr/lib/kvo-camera/privacy/cn/zh/license.html", "./usr/bin/kvo-camera",
                                 "./usr/share/applications/kvo-camera.desktop"})
            QVERIFY2(listing.contains(QLatin1String(path)), path);

        QProcess fields;
        // Asked for two fields, dpkg-deb prints each with its name in front, which is why
        // "Package: kvo-camera" can be searched for as it stands.
        fields.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Package"),
                                                  QStringLiteral("Depends")});
        QVERIFY(fields.waitForFinished(60000));
        const QString control = QString::fromUtf8(fields.readAllStandardOutput());
        QVERIFY2(control.contains(QLatin1String("Package: kvo-camera")), qPrintable(control));
        // A plain text search, so "libsodium" also accepts a package name with a version number at
        // its end.
        for (const char *dep : {"ffmpeg", "libqt5widgets5", "libsodium"})
            QVERIFY2(control.contains(QLatin1String(dep)), qPrintable(control));
    }
};

// The windows belong to the programs started as separate processes, so this test does without a
// GUI application of its own.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
