/*
 * Checks a settings store that keeps sections of keys in one JSON file, by putting raw bytes on
 * disk, loading them through AppInfo and comparing both what the getters return and what a set
 * leaves in the file. The file is read in load(), not in the constructor, so a case prepares the
 * disk first and loads afterwards. The typed setters change the value in memory and then write the
 * whole document, while setValue() stops at memory. Most cases build their own store on a path
 * inside one shared temporary folder; the last one uses the process-wide instance and needs a
 * private data folder.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "LogCapture.h"
#include "core/AppInfo.h"
#include "core/AppPaths.h"

namespace {
// The lines above debug level logged since the case began.
QStringList warnings()
{
    return LogCapture::all({QtInfoMsg, QtWarningMsg, QtCriticalMsg, QtFatalMsg});
}

// A file that cannot be opened gives the same empty result as an empty file, so a caller that must
// tell them apart has to check for existence itself.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder must exist already, as QFile does not create it. The bytes are on disk on return,
// because the QFile closes when it goes out of scope. A failed QVERIFY in here marks the case as
// failed but leaves only this helper; the caller runs on.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QJsonObject parsedFile(const QString &path)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(readAll(path), &error);
    // An unreadable or invalid file yields a marker object instead of an empty one, so it can
    // never pass for a file holding {} and the mismatch names the reason.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject{{"not valid json", true}};
    return doc.object();
}
} // namespace

class TestAppInfo : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int counter = 0;
    // Each call gives a new path, Config1/app_info, then Config2/app_info, so a case calls it once
    // and keeps the result. The folder is not created here.
    QString freshPath() { return dir.filePath(QString("Config%1/app_info").arg(++counter)); }

private slots:
    // Runs before each data row as well, so the lines that warnings() returns belong to a single
    // row.
    void init() { LogCapture::installQuiet(); }
    // A null handler brings back Qt's own message output.
    void cleanup() { qInstallMessageHandler(nullptr); }

    void badFileGivesEmptyStoreAndNextSetWritesValidJson_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::newRow("missing") << QByteArray();
        // Empty but not null, so unlike the row above this one does create a file, of zero bytes.
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("truncated") << QByteArray("{\n    \"settings\": {\n        \"remember\": tr");
        // The value 4 sits in a well-formed section, but inside an array; reading -3 later shows
        // that the store does not look for it there.
        QTest::newRow("array") << QByteArray("[{\"settings\": {\"page_mode\": 4}}]");
        QTest::newRow("string") << QByteArray("\"settings\"");
        QTest::newRow("number") << QByteArray("42");
        // The length is passed because the first byte is zero; without it the text would end there
        // and the row would be empty.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01", 5);
    }
    void badFileGivesEmptyStoreAndNextSetWritesValidJson()
    {
        QFETCH(QByteArray, content);
        const QString path = freshPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (!content.isNull())
            writeRaw(path, content);
        AppInfo store(path, QString());
        store.load();
        // The defaults are unlike anything in the rows, so getting them back means that nothing
        // was taken from the damaged content.
        QCOMPARE(store.getInt("settings", "page_mode", -3), -3);
        QCOMPARE(store.getBool("settings", "remember", true), true);
        QCOMPARE(store.getString("updater", "version", "none"), QString("none"));
        store.setInt("settings", "page_mode", 9);
        // Compares the whole file: neither remains of the old bytes nor the defaults read above
        // may appear in it.
        QCOMPARE(parsedFile(path), (QJsonObject{{"settings", QJsonObject{{"page_mode", 9}}}}));
        QVERIFY(warnings().isEmpty());
    }

    void firstUseCreatesFolderAndWritesOnFirstSet()
    {
        const QString path = dir.filePath("deep/er/Config/app_info");
        // The legacy path does not exist either, which load() has to accept as a normal first
        // start.
        AppInfo store(path, dir.filePath("no legacy"));
        store.load();
        // load() makes the folder but no file; reading defaults must not produce one, and the
        // first set does.
        QVERIFY(QFileInfo(path).absoluteDir().exists());
        QVERIFY(!QFile::exists(path));
        store.setBool("settings", "remember", false);
        QCOMPARE(parsedFile(path), (QJsonObject{{"settings", QJsonObject{{"remember", false}}}}));
    }

    void wrongTypesReadAsDefaults()
    {
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeRaw(path, R"({
            "settings": {"remember": "yes", "page_mode": "4", "store_url": 12, "update_days": 2.5,
                         "flag": null, "list": [1], "ok_int": 7, "ok_bool": true, "ok_text": "x"},
            "plain": 5,
            "text_section": "abc"
        })");
        AppInfo store(path, QString());
        store.load();
        QCOMPARE(store.getBool("settings", "remember", true), true);
        QCOMPARE(store.getBool("settings", "page_mode", false), false);
        QCOMPARE(store.getInt("settings", "page_mode", 3), 3);
        // A fraction is not rounded: 2.5 gives the default 30, not 2 or 3.
        QCOMPARE(store.getInt("settings", "update_days", 30), 30);
        QCOMPARE(store.getInt("settings", "flag", 11), 11);
        QCOMPARE(store.getInt("settings", "list", 12), 12);
        // Text does not count as true or false, so the getter returns the default it was given.
        QCOMPARE(store.getBool("settings", "ok_text", true), true);
        // A text read of a non-text value gives an empty text.
        QCOMPARE(store.getString("settings", "store_url", "default"), QString());
        QCOMPARE(store.getString("settings", "absent", "default"), QString("default"));
        // Keys below a section that is not an object read as absent.
        QCOMPARE(store.getInt("plain", "key", 8), 8);
        // An empty section name reads a top-level value.
        QCOMPARE(store.getInt("", "plain", 0), 5);
        QCOMPARE(store.getString("", "text_section", ""), QString("abc"));
        QCOMPARE(store.getInt("settings", "ok_int", 0), 7);
        QCOMPARE(store.getBool("settings", "ok_bool", false), true);
        QCOMPARE(store.getString("settings", "ok_text", ""), QString("x"));
    }

    void setsRewriteWholeFile()
    {
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeRaw(path, R"({"plain": 5, "cam1": {"quality": 1}})");
        AppInfo store(path, QString());
        store.load();
        // Reading from an absent section must not create it; the comparison of the full file below
        // would show an extra "absent_section".
        QCOMPARE(store.getInt("absent_section", "k", 4), 4);
        store.setString("plain", "key", "v");   // a plain value becomes an object
        store.setInt("cam1", "quality", 2);
        store.setBool("user_42", "flag", true);
        const QByteArray text = readAll(path);
        // Looks at the raw text because parsing would hide the layout, which is four spaces per
        // level.
        QVERIFY(text.contains("\n    \"cam1\": {\n        \"quality\": 2\n    }"));
        QCOMPARE(parsedFile(path), (QJsonObject{{"plain", QJsonObject{{"key", "v"}}},
                                               {"cam1", QJsonObject{{"quality", 2}}},
                                               {"user_42", QJsonObject{{"flag", true}}}}));
        // setValue alone does not save.
        store.setValue("cam1", "quality", 0);
        QCOMPARE(parsedFile(path).value("cam1").toObject().value("quality").toInt(), 2);
        // Memory already has the 0 while the file still has the 2 from setInt().
        QCOMPARE(store.getInt("cam1", "quality", -1), 0);
    }

    void saveReplacesFileInOneStep()
    {
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray old = R"({"settings": {"remember": true, "page_mode": 2}})";
        writeRaw(path, old);
        AppInfo store(path, QString());
        store.load();
        // A reader of the old file keeps seeing it whole while the new one is
        // written: settings are never truncated in place.
        QFile reader(path);
        // Opened before the set and read after it. A handle opened on the old file stays with it
        // when another file takes over its name, whereas truncating in place would show here as
        // missing or new content.
        QVERIFY(reader.open(QIODevice::ReadOnly));
        store.setInt("settings", "page_mode", 3);
        QCOMPARE(reader.readAll(), old);
        QCOMPARE(parsedFile(path).value("settings").toObject().value("page_mode").toInt(), 3);
        // Hidden files are listed too, so a temporary file left behind by the save would be
        // noticed.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList() << "app_info");
    }

    void unwritableFileWarnsAndKeepsValue()
    {
        const QString folder = dir.filePath("blocked");
        const QString path = folder + "/app_info";
        // Opening a folder for writing fails for any user, while removed write permission would
        // not stop root.
        QVERIFY(QDir().mkpath(path)); // a folder where the file should be
        AppInfo store(path, QString());
        store.load();
        store.setInt("settings", "page_mode", 6);
        QCOMPARE(store.getInt("settings", "page_mode", 0), 6);
        // Counts load() and the set together: loading from the blocked path adds no line of its
        // own above debug level.
        QCOMPARE(warnings().size(), 1);
        QVERIFY(warnings().first().startsWith("cannot open appinfo:"));
        QVERIFY(QFileInfo(path).isDir());
    }

    void legacyFileIsCopied()
    {
        const QString legacy = dir.filePath("KVO Camera.config/app_info");
        QDir().mkpath(QFileInfo(legacy).absolutePath());
        writeRaw(legacy, R"({"settings": {"remember": false}})");
        const QString path = freshPath();
        AppInfo store(path, legacy);
        store.load();
        QCOMPARE(store.getBool("settings", "remember", true), false);
        QVERIFY(QFile::exists(legacy));
        // The legacy file is copied byte for byte and stays where it was; it is not parsed and
        // written anew.
        QCOMPARE(readAll(path), readAll(legacy));

        // An existing settings file wins over the legacy one.
        AppInfo second(path, legacy);
        // Makes the two files differ, true in the new one and false in the legacy one, so the
        // value read by the second store tells which file it used.
        store.setBool("settings", "remember", true);
        second.load();
        QCOMPARE(second.getBool("settings", "remember", false), true);
    }

    void instanceUsesPerUserDataFolder()
    {
        // The case deletes and writes the settings file of the per-user folder, so it must not run
        // against a real one.
        if (!qEnvironmentVariableIsSet("XDG_DATA_HOME"))
            QSKIP("needs the private XDG_DATA_HOME that ctest gives");
        // Both names are parts of the path, so they have to be set before the path is asked for.
        QCoreApplication::setOrganizationName("tessaro");
        QCoreApplication::setApplicationName("KVO Camera");
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        QCOMPARE(appInfoFilePath(), QDir(dataHome).absolutePath() + "/tessaro/KVO Camera/Config/app_info");
        QCOMPARE(legacyAppInfoFilePath(), QCoreApplication::applicationDirPath() + "/KVO Camera.config/app_info");
        // Removes what an earlier run may have left, before the instance is used for the first
        // time in this process.
        QFile::remove(appInfoFilePath());
        AppInfo &store = AppInfo::instance();
        QCOMPARE(&store, &AppInfo::instance());
        QVERIFY(QDir(configDir()).exists());
        store.setString("updater", "version", "1.2.3");
        QCOMPARE(parsedFile(appInfoFilePath()).value("updater").toObject().value("version").toString(),
                 QString("1.2.3"));
    }
};

QTEST_GUILESS_MAIN(TestAppInfo)
#include "tst_appinfo.moc"
