// Media file names, program folders, folder creation and removal, durations.
#include "core/storage_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString absolute(const QString &relative) { return QDir::current().absoluteFilePath(relative); }

bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool makeLink(const QString &target, const QString &link)
{
    return QFile::link(target, link);
}

// Runs `f` with the permissions of an ordinary user when the test runs as root, so
// that a folder owned by root really refuses changes.
template <typename F>
bool asOrdinaryUser(const QStringList &ownedByUser, F f)
{
    const uid_t nobody = 65534;
    // An ordinary user already meets the refusals, so `f` runs as it is.
    if (geteuid() != 0) {
        f();
        return true;
    }
    // Removing an entry takes write permission on its folder, so what the user is to remove is
    // handed over first; what is left off the list stays root's.
    for (const QString &p : ownedByUser)
        if (::chown(QFile::encodeName(p).constData(), nobody, nobody) != 0)
            return false;
    // The group goes first, since changing it needs the root rights that seteuid() gives up. Only
    // the effective ids change, which is what lets the process return to root.
    if (::setegid(nobody) != 0 || ::seteuid(nobody) != 0)
        return false;
    f();
    // The reverse order: root again first, then the group. A false result means the ids did not
    // come back, and the caller's check fails.
    const bool back = ::seteuid(0) == 0 && ::setegid(0) == 0;
    return back;
}

} // namespace

// m_storage is set once in initTestCase() and then only read; the other folders are made by the
// test that needs them.
class TestStoragePaths : public QObject
{
    Q_OBJECT

    QString m_storage;

private slots:
    void initTestCase()
    {
        m_storage = absolute("storage");
        QVERIFY(QDir().mkpath(m_storage));
        m_storage = QFileInfo(m_storage).canonicalFilePath();
    }

    void mediaFileStaysInsideStorage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedHead");   // the name part, when it is not cut

        // Nine characters refused in names stand between ten letters, then come the 32 control
        // codes 0 to 31. Each turns into one underscore, so the expected head ends in 32 of them.
        QString forbidden = "a\"b<c>d|e:f*g/h?i\\j";
        for (ushort c = 0; c < 0x20; ++c)
            forbidden += QChar(c);
        QTest::newRow("every forbidden character") << forbidden
                                                   << QString("a_b_c_d_e_f_g_h_i_j") + QString(32, '_');
        // A leading full stop would hide the file from the user.
        QTest::newRow("dot dot") << ".." << "__";
        // Slashes become underscores, and so does each leading full stop: "../../etc" gives "__"
        // for the first two stops, "_" for the slash, and keeps the second ".." because it no
        // longer leads.
        QTest::newRow("climbing path") << "../../etc/passwd" << "___.._etc_passwd";
        QTest::newRow("hidden-looking") << ".cam.1" << "_cam.1";
        // The markers must come through as typed; a further arg() on the finished name would fill
        // them in.
        QTest::newRow("percent markers") << "Cam %1 %2" << "Cam %1 %2";
        QTest::newRow("empty") << "" << "";
        // A null QString, unlike the empty one of the row before, tells the test that the name is
        // cut and only its beginning can be compared.
        QTest::newRow("300 characters") << QString(300, 'a') << QString();
        // Each emoji is two UTF-16 units and four UTF-8 bytes, 1200 bytes in all. With NAME_MAX at
        // 255 and 28 bytes for the stamp and extension, 227 remain, room for at most 56 whole
        // emoji.
        QString emoji;
        for (int i = 0; i < 300; ++i)
            emoji += QString::fromUtf8("\xF0\x9F\x93\xB7");   // camera emoji, 4 bytes in UTF-8
        QTest::newRow("300 emoji") << emoji << QString();
        QTest::newRow("short emoji") << QString::fromUtf8("Porch \xF0\x9F\x8F\xA0")
                                     << QString::fromUtf8("Porch \xF0\x9F\x8F\xA0");
    }

    void mediaFileStaysInsideStorage()
    {
        QFETCH(QString, name);
        QFETCH(QString, expectedHead);

        // Anchored at the end only: the start of the match is where the name part stops, whatever
        // that part holds.
        const QRegularExpression stamp(" \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}\\.(png|mp4)$");
        for (const QString &path : {makeSnapshotFilePath(name, m_storage),
                                    makeMediaFilePath(name, "mp4", m_storage)}) {
            const QFileInfo info(path);
            QCOMPARE(info.absolutePath(), m_storage);
            const QString file = info.fileName();
            // NAME_MAX counts bytes of the encoded name, not characters, which matters for the
            // emoji rows.
            QVERIFY2(QFile::encodeName(file).size() <= NAME_MAX, qPrintable(file));
            // A surrogate pair cut in two would become a replacement character on the way through
            // UTF-8 and compare unequal.
            QCOMPARE(QString::fromUtf8(file.toUtf8()), file);   // no half characters
            const QRegularExpressionMatch m = stamp.match(file);
            QVERIFY2(m.hasMatch(), qPrintable(file));
            const QString head = file.left(m.capturedStart());
            if (!expectedHead.isNull())
                QCOMPARE(head, expectedHead);
            else
                QVERIFY(!head.isEmpty() && name.startsWith(head));

            // The name really is writable, right in the folder.
            QVERIFY2(writeFile(path), qPrintable(path));
            QVERIFY(QDir(m_storage).entryList(QDir::Files).contains(file));
            QVERIFY(QFile::remove(path));
        }
    }

    void mediaFolderFallsBackToDesktop_data()
    {
        // An "@" in this column is replaced by the working folder before use; without it the text
        // is passed as it stands.
        QTest::addColumn<QString>("storage");
        QTest::addColumn<bool>("desktopExists");
        QTest::addColumn<QString>("expected");   // "storage", "desktop" or "home"

        QTest::newRow("configured folder") << "@/storage" << true << "storage";
        QTest::newRow("empty") << "" << true << "desktop";
        QTest::newRow("missing folder") << "@/gone" << true << "desktop";
        QTest::newRow("a file") << "@/plain-file" << true << "desktop";
        // This folder does exist in the working folder, yet a relative path is not accepted as
        // storage.
        QTest::newRow("relative name of a real folder") << "storage" << true << "desktop";
        QTest::newRow("no desktop folder") << "" << false << "home";
    }

    void mediaFolderFallsBackToDesktop()
    {
        QFETCH(QString, storage);
        QFETCH(bool, desktopExists);
        QFETCH(QString, expected);

        QVERIFY(writeFile(absolute("plain-file")));
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // The last row deletes the desktop folder with all it holds, so the slot stops here if
        // that folder does not lie under the home path.
        QVERIFY(desktop.startsWith(QDir::homePath()));   // inside this test's private home
        if (desktopExists)
            QVERIFY(QDir().mkpath(desktop));
        else
            QVERIFY(!QFileInfo::exists(desktop) || QDir(desktop).removeRecursively());

        QString configured = storage;
        configured.replace("@", QDir::currentPath());
        const QString folder = QFileInfo(makeSnapshotFilePath("Porch", configured)).absolutePath();
        const QString want = expected == "storage" ? m_storage
                             : expected == "desktop" ? QDir::cleanPath(desktop)
                                                     : QDir::homePath();
        QCOMPARE(QFileInfo(folder).canonicalFilePath(), QFileInfo(want).canonicalFilePath());
        QVERIFY(!QFileInfo::exists(absolute("gone")));   // nothing is created
    }

    void formatDuration_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00:00:00";
        QTest::newRow("negative") << -5 << "00:00:00";
        QTest::newRow("int min") << INT_MIN << "00:00:00";
        QTest::newRow("1") << 1 << "00:00:01";
        QTest::newRow("59") << 59 << "00:00:59";
        QTest::newRow("60") << 60 << "00:01:00";
        QTest::newRow("61") << 61 << "00:01:01";
        QTest::newRow("3599") << 3599 << "00:59:59";
        QTest::newRow("3600") << 3600 << "01:00:00";
        QTest::newRow("3661") << 3661 << "01:01:01";
        QTest::newRow("a day less a second") << 86399 << "23:59:59";
        // 99 * 3600 + 59 * 60 + 59 = 359999 seconds, the longest duration shown as it is; the next
        // row is one second more and is held at the same text.
        QTest::newRow("99:59:59") << 99 * 3600 + 59 * 60 + 59 << "99:59:59";
        QTest::newRow("100 hours") << 100 * 3600 << "99:59:59";
        QTest::newRow("int max") << INT_MAX << "99:59:59";
    }

    void formatDuration()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        // The slot hides the function of the same name, so the :: is needed to reach it.
        QCOMPARE(::formatDuration(seconds), text);
    }

    void twoDigits_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("9") << 9 << "09";
        QTest::newRow("10") << 10 << "10";
        QTest::newRow("100") << 100 << "100";
        QTest::newRow("-1") << -1 << "-1";
    }

    void twoDigits()
    {
        QFETCH(int, n);
        QFETCH(QString, text);
        QCOMPARE(::twoDigits(n), text);
    }

    // A tree with hidden entries, a read-only file and links that point outside it.
    void removeTreeKeepsWhatLinksPointTo()
    {
        const QString outside = absolute("outside");
        const QString tree = absolute("tree");
        QVERIFY(QDir().mkpath(outside + "/sub"));
        QVERIFY(writeFile(outside + "/keep.txt"));
        QVERIFY(writeFile(outside + "/sub/keep2.txt"));
        QVERIFY(QDir().mkpath(tree + "/a/b/c"));
        QVERIFY(QDir().mkpath(tree + "/a/.hidden-dir"));
        QVERIFY(writeFile(tree + "/.hidden"));
        QVERIFY(writeFile(tree + "/a/b/c/deep.txt"));
        QVERIFY(writeFile(tree + "/a/.hidden-dir/x"));
        QVERIFY(writeFile(tree + "/a/read-only"));
        // Unlinking depends on the folder's permissions, not the file's, so this file must go too.
        QVERIFY(QFile::setPermissions(tree + "/a/read-only", QFile::ReadOwner));
        // Removal has to unlink links, not walk into them; entering this one would delete keep.txt
        // and sub outside the tree.
        QVERIFY(makeLink(outside, tree + "/link-to-dir"));
        QVERIFY(makeLink(outside + "/keep.txt", tree + "/a/link-to-file"));
        QVERIFY(makeLink(outside + "/sub", tree + "/a/b/c/link-deep"));
        // exists() follows links and calls this one missing, so a removal that relied on it would
        // leave the link behind and the folder not empty.
        QVERIFY(makeLink("/nonexistent/target", tree + "/broken"));

        QVERIFY(removeDirRecursively(tree));
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY(QFileInfo(outside + "/keep.txt").isFile());
        QVERIFY(QFileInfo(outside + "/sub/keep2.txt").isFile());

        // A path that is itself a link loses the link only.
        QVERIFY(makeLink(outside, absolute("link-root")));
        QVERIFY(removeDirRecursively(absolute("link-root")));
        QVERIFY(!QFileInfo(absolute("link-root")).isSymLink());
        QVERIFY(QFileInfo(outside + "/sub/keep2.txt").isFile());
    }

    void removeRefusesUnsafePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("relative") << "canary-dir";
        QTest::newRow("root") << "/";
        QTest::newRow("root spelled oddly") << "//./";
    }

    void removeRefusesUnsafePaths()
    {
        QFETCH(QString, path);
        // The canaries lie where a wrong acceptance would strike: "." covers both files,
        // "canary-dir" the inner one.
        QVERIFY(QDir().mkpath(absolute("canary-dir")));
        QVERIFY(writeFile(absolute("canary-dir/canary")));
        QVERIFY(writeFile(absolute("canary")));

        // ignoreMessage() also demands the message: the slot fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused to remove folder"));
        QVERIFY(!removeDirRecursively(path));
        QVERIFY(QFileInfo(absolute("canary")).isFile());
        QVERIFY(QFileInfo(absolute("canary-dir/canary")).isFile());
    }

    // An entry that cannot be removed is tried once, reported, and the rest goes.
    void removeGivesUpOnUndeletableEntry()
    {
        const QString tree = absolute("stuck-parent/stuck-tree");
        QVERIFY(QDir().mkpath(tree + "/locked"));
        QVERIFY(QDir().mkpath(tree + "/other/deeper"));
        QVERIFY(writeFile(tree + "/locked/stuck"));
        QVERIFY(writeFile(tree + "/other/deeper/gone"));
        QVERIFY(writeFile(tree + "/zz-last"));
        // As root the folder simply stays root's, being absent from the list below; an ordinary
        // user owns it and has to lose write permission for the same effect.
        if (geteuid() != 0)
            QVERIFY(QFile::setPermissions(tree + "/locked", QFile::ReadOwner | QFile::ExeOwner));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot remove .*/locked/stuck$"));
        // Starts as true, so a removal that never ran fails the check below.
        bool removed = true;
        QVERIFY2(asOrdinaryUser({absolute("stuck-parent"), tree, tree + "/other", tree + "/other/deeper",
                                 tree + "/other/deeper/gone", tree + "/zz-last"},
                                [&] { removed = removeDirRecursively(tree); }),
                 "cannot switch to an ordinary user");
        QVERIFY(!removed);
        QVERIFY(QFileInfo(tree + "/locked/stuck").isFile());
        // By name both entries come after "locked"; a walk in that order that stopped at the
        // failure would leave them.
        QVERIFY(!QFileInfo::exists(tree + "/other"));
        QVERIFY(!QFileInfo::exists(tree + "/zz-last"));
        QFile::setPermissions(tree + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void makePathCreatesAbsoluteFoldersOnly()
    {
        const QString nested = absolute("made/a/b/c");
        QCOMPARE(makePath(nested), nested);
        QVERIFY(QFileInfo(nested).isDir());

        const QDateTime before = QFileInfo(absolute("made/a")).lastModified();
        QCOMPARE(makePath(absolute("made/a")), absolute("made/a"));   // existing: unchanged
        QCOMPARE(QDir(absolute("made/a")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"b"});
        QCOMPARE(QFileInfo(absolute("made/a")).lastModified(), before);

        QCOMPARE(makePath(absolute("made/slash/")), absolute("made/slash/"));
        QVERIFY(QFileInfo(absolute("made/slash")).isDir());

        // A file in the way is left as it is; a folder below a file cannot be made.
        QVERIFY(writeFile(absolute("made/file")));
        // The path comes back even though it is a file, and likewise below when creation fails, so
        // a path in return is no proof that the folder exists.
        QCOMPARE(makePath(absolute("made/file")), absolute("made/file"));
        QVERIFY(QFileInfo(absolute("made/file")).isFile());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create folder .*made/file/sub"));
        QCOMPARE(makePath(absolute("made/file/sub")), absolute("made/file/sub"));
        QVERIFY(!QFileInfo::exists(absolute("made/file/sub")));

        // Empty and relative paths never mean the working directory.
        const QStringList entries = QDir::current().entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        for (const QString &refused : {QString(), QString("rel"), QString("rel/sub"), QString("./x")}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused to create folder"));
            QCOMPARE(makePath(refused), QString());
        }
        QCOMPARE(QDir::current().entryList(QDir::NoDotAndDotDot | QDir::AllEntries), entries);
    }

    void makeAppSubDirBuildsBelowProgramFolder()
    {
        const QString program = QCoreApplication::applicationDirPath();
        // This folder lies below the real program folder, outside the working folder, so the
        // process id keeps runs apart and the last line removes it.
        const QString base = QString("files-test-%1").arg(QCoreApplication::applicationPid());

        QCOMPARE(makeAppSubDir({}), program);
        const QString made = makeAppSubDir({base, "event", "2026-12-12", "video"});
        QCOMPARE(made, program + "/" + base + "/event/2026-12-12/video");
        QVERIFY(QFileInfo(made).isDir());
        QCOMPARE(makeAppSubDir({base, "event"}), program + "/" + base + "/event");   // exists

        QVERIFY(writeFile(program + "/" + base + "/file"));
        // Unlike makePath(), a file in the way gives an empty result here.
        QCOMPARE(makeAppSubDir({base, "file"}), QString());
        QCOMPARE(makeAppSubDir({base, "file", "below"}), QString());

        // Each name has to be one plain folder name: no "..", ".", empty text or slash. One bad
        // name refuses the whole list, even after a good first one.
        for (const QStringList &names : {QStringList{".."}, QStringList{base, "a/b"},
                                         QStringList{base, ""}, QStringList{base, "."}}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused folder name"));
            QCOMPARE(makeAppSubDir(names), QString());
        }
        QVERIFY(!QFileInfo::exists(program + "/" + base + "/a"));
        QVERIFY(removeDirRecursively(program + "/" + base));
    }
};

QTEST_GUILESS_MAIN(TestStoragePaths)
#include "tst_storage_paths.moc"
