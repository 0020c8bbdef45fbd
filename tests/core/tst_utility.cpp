/*
 * Exercises free helper functions for files, JSON, version strings, ini values and aspect ratios,
 * checking both their results and what they log. A log capture is installed before each case and
 * removed after it, so a case can demand silence or an exact message. The cases share one
 * temporary folder and therefore use distinct file names; the ini case works beside the executable
 * instead.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "LogCapture.h"
#include "core/Utility.h"
#include "core/kvo_version.h"

namespace {
// The warnings and errors logged since the case began.
QStringList captured()
{
    // Debug and info messages are left out, so an empty list does not mean that nothing at all was
    // logged.
    return LogCapture::all({QtWarningMsg, QtCriticalMsg});
}

// Writes through QFile directly, so the reading cases do not depend on writeFileBytes. A failed
// check returns from this helper only; the calling case carries on with the failure recorded.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}
} // namespace

class TestUtility : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    // Qt Test runs init and cleanup around each data row too, so the log checks concern a single
    // row.
    void init() { LogCapture::installQuiet(); }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void readFileBytesFailsQuietly()
    {
        QCOMPARE(readFileBytes(path("absent")), QByteArray());
        QCOMPARE(readFileBytes(dir.path()), QByteArray());
        // The explicit length keeps the zero byte and what follows it; built from the bare
        // literal, the array would end after "abc".
        writeRaw(path("plain"), QByteArray("abc\0def", 7));
        QCOMPARE(readFileBytes(path("plain")), QByteArray("abc\0def", 7));
        QCOMPARE(readFileText(path("plain")).size(), 7);
        // Root can read a file whatever its permission bits say, so this check makes sense only
        // for other users.
        if (geteuid() != 0) {
            writeRaw(path("locked"), "secret");
            QFile::setPermissions(path("locked"), QFileDevice::Permissions());
            QCOMPARE(readFileBytes(path("locked")), QByteArray());
        }
        QVERIFY(captured().isEmpty());
    }

    void writeFileBytesReplacesWholeFileAtomically()
    {
        const QString target = path("replace.bin");
        writeRaw(target, "old content that is rather long");
        // A reader that opened the old file keeps seeing it whole: the new
        // content arrives as a new file, never by truncating the old one.
        QFile reader(target);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QVERIFY(writeFileBytes(target, "new"));
        QCOMPARE(reader.readAll(), QByteArray("old content that is rather long"));
        QCOMPARE(readFileBytes(target), QByteArray("new"));
        // Empty content counts as a successful write and leaves a file of zero bytes.
        QVERIFY(writeFileBytes(target, QByteArray()));
        QCOMPARE(QFileInfo(target).size(), qint64(0));
        // No leftovers of the temporary file beside the target.
        QCOMPARE(QDir(dir.path()).entryList(QStringList() << "replace.bin*", QDir::Files), QStringList() << "replace.bin");
    }

    void writeFileBytesIntoMissingFolderFails()
    {
        // Missing parent folders make the write fail and are not created along the way.
        QVERIFY(!writeFileBytes(path("no/such/folder/file"), "x"));
        QVERIFY(!QFileInfo::exists(path("no")));
        QVERIFY(!writeFileBytes(dir.path(), "x"));
        QVERIFY(QFileInfo(dir.path()).isDir());
    }

    void readJsonFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("logged");
        // A default QByteArray is null, while the one in the next row is empty but not null. The
        // test body uses that difference to tell a missing file from an existing empty one; both
        // fail without a log entry, unlike malformed text.
        QTest::newRow("absent") << QByteArray() << false << false;
        QTest::newRow("empty") << QByteArray("") << false << false;
        QTest::newRow("open brace") << QByteArray("{") << false << true;
        QTest::newRow("truncated") << QByteArray("{\"a\": [1, 2") << false << true;
        QTest::newRow("empty object") << QByteArray("{}") << true << false;
        QTest::newRow("empty array") << QByteArray("[]") << true << false;
        QTest::newRow("object") << QByteArray("{\"version\": 3}") << true << false;
    }
    void readJsonFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(bool, logged);
        // The row's tag in the name gives each row its own file, so the "absent" row cannot pick
        // up one written by another.
        const QString file = path(QString("json_%1").arg(QTest::currentDataTag()));
        if (!content.isNull())
            writeRaw(file, content);
        QJsonDocument doc;
        // The leading colons select the free function; the bare name would find this class's own
        // slot, which takes no arguments.
        QCOMPARE(::readJsonFile(file, doc), ok);
        QCOMPARE(!captured().isEmpty(), logged);
        if (logged) {
            // Only the two ends of the message are fixed, its prefix and the file's full text;
            // what stands between them is left open.
            QVERIFY(captured().first().startsWith("{9FCBB97C-051C-420A-99F6-5C30DEA66FCC}, "));
            QVERIFY(captured().first().endsWith(", " + QString::fromUtf8(content)));
        }
        if (ok && content.contains("version"))
            QCOMPARE(doc.object().value("version").toInt(), 3);
    }

    void parseJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("empty text") << QByteArray() << false;
        // An empty object or array is refused here, although readJsonFile accepts both.
        QTest::newRow("empty object") << QByteArray("{}") << false;
        QTest::newRow("empty array") << QByteArray("[]") << false;
        QTest::newRow("object") << QByteArray("{\"userId\":\"1\"}") << true;
        QTest::newRow("array") << QByteArray("[1]") << true;
        QTest::newRow("garbage") << QByteArray("\r\n") << false;
        QTest::newRow("trailing junk") << QByteArray("{\"a\":1} x") << false;
    }
    void parseJson()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QJsonDocument doc;
        QCOMPARE(::parseJson(text, doc), ok);
        QVERIFY(captured().isEmpty());
    }

    // In the accepted rows the version is the digits of the dotted part read as one number, so
    // 4.1.6 gives 416, and the build loses its leading zeros, so 0258 gives 258. Empty parts
    // between underscores are dropped, after which two or three parts must remain: "_3.0.1_12"
    // passes, "1_2_3_4" does not.
    void parseFirmwareVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("build");
        QTest::newRow("usual") << "4.1.6_0258" << true << 416 << 258;
        QTest::newRow("leading underscore") << "_3.0.1_12" << true << 301 << 12;
        QTest::newRow("empty dot part") << "3..1_7" << true << 31 << 7;
        QTest::newRow("third part ignored") << "4.1.6_0258_beta" << true << 416 << 258;
        QTest::newRow("digits then letters") << "2.0.1rc_12abc" << true << 201 << 12;
        QTest::newRow("leading space") << " 4.1_ 9" << true << 41 << 9;
        QTest::newRow("int max") << "2147483647_2147483647" << true << INT_MAX << INT_MAX;
        QTest::newRow("one part") << "4.1.6" << false << 0 << 0;
        QTest::newRow("empty") << "" << false << 0 << 0;
        QTest::newRow("only underscores") << "___" << false << 0 << 0;
        QTest::newRow("four parts") << "1_2_3_4" << false << 0 << 0;
        QTest::newRow("letters in version") << "abc_12" << false << 0 << 0;
        QTest::newRow("letters in build") << "4.1.6_beta" << false << 0 << 0;
        // QString::toInt would take a signed number such as "+12", but a build has to start with a
        // digit, after optional spaces.
        QTest::newRow("plus in build") << "4.1.6_+12" << false << 0 << 0;
        QTest::newRow("minus in build") << "4.1.6_-12" << false << 0 << 0;
        // Ten nines joined make 9999999999, beyond the range of int.
        QTest::newRow("version too large") << "9.9.9.9.9.9.9.9.9.9_1" << false << 0 << 0;
        QTest::newRow("build too large") << "4.1_2147483648" << false << 0 << 0;
        QTest::newRow("dots only") << "..._1" << false << 0 << 0;
        // The two bytes are the Arabic-Indic digit four, which QChar::isDigit accepts; only ASCII
        // digits count here.
        QTest::newRow("unicode digits") << QString::fromUtf8("\xd9\xa4_1") << false << 0 << 0;
    }
    void parseFirmwareVersion()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        // No row expects these values, so finding them again after a failure proves that the
        // outputs were left untouched.
        int v = -7;
        int b = -8;
        QCOMPARE(::parseFirmwareVersion(text, v, b), ok);
        if (ok) {
            QFETCH(int, version);
            QFETCH(int, build);
            QCOMPARE(v, version);
            QCOMPARE(b, build);
            QVERIFY(captured().isEmpty());
        } else {
            QCOMPARE(v, -7);
            QCOMPARE(b, -8);
            QCOMPARE(captured(), QStringList() << "parse firmware version failed, " + text);
        }
    }

    void iniValues()
    {
        // The process id keeps test programs running at the same time from sharing a file. The
        // functions get the bare name and resolve it against the executable's folder.
        const QString name = QString("tst_utility_%1.ini").arg(QCoreApplication::applicationPid());
        const QString file = QCoreApplication::applicationDirPath() + "/" + name;
        // A leftover file from an earlier process with the same id would spoil the first read,
        // which expects the default.
        QFile::remove(file);
        QCOMPARE(readIniValue(name, "HardwareAcceleration", "2"), QString("2"));
        writeIniValue(name, "HardwareAcceleration", "1");
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(readIniValue(name, "HardwareAcceleration", "2"), QString("1"));
        // The default also applies when the file exists but lacks the key.
        QCOMPARE(readIniValue(name, "SoftVideoRender", "2"), QString("2"));
        QFile::remove(file);
    }

    void moduleFileVersionComesFromTheBuild()
    {
        QCOMPARE(moduleFileVersion(QCoreApplication::applicationFilePath()),
                 QVersionNumber::fromString(KVO_VERSION_STRING));
        QVERIFY(captured().isEmpty());
        // A missing file yields a null version and exactly one logged message.
        QVERIFY(moduleFileVersion(path("absent.exe")).isNull());
        QCOMPARE(captured().size(), 1);
    }

    void fitSizeToRatioExamples_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<QSize>("expected");
        // The result is the largest whole multiple of the ratio that fits: 1000/16 gives 62 and
        // 600/9 gives 66, so the smaller, 62, yields 992x558. In the next row the height decides:
        // 1000/9 gives 111, hence 1776x999.
        QTest::newRow("narrow area") << QSize(1000, 600) << 16 << 9 << QSize(992, 558);
        QTest::newRow("wide area") << QSize(1920, 1000) << 16 << 9 << QSize(1776, 999);
        QTest::newRow("exact") << QSize(1920, 1080) << 16 << 9 << QSize(1920, 1080);
        QTest::newRow("empty") << QSize(0, 0) << 16 << 9 << QSize(0, 0);
        // A zero on either side of the ratio returns the size unchanged, whereas a negative width
        // gives 0x0.
        QTest::newRow("zero ratio height") << QSize(640, 480) << 4 << 0 << QSize(640, 480);
        QTest::newRow("zero ratio width") << QSize(640, 480) << 0 << 3 << QSize(640, 480);
        QTest::newRow("negative width") << QSize(-5, 480) << 4 << 3 << QSize(0, 0);
    }
    void fitSizeToRatioExamples()
    {
        QFETCH(QSize, size);
        QFETCH(int, a);
        QFETCH(int, b);
        QTEST(fitSizeToRatio(size, a, b), "expected");
    }

    void fitSizeToRatioNeverGrows()
    {
        // The last ratio often has no multiple that fits: with a height of 986 the result must be
        // 0x0, which still passes the remainder checks below.
        const int ratios[][2] = {{16, 9}, {4, 3}, {1, 1}, {3, 4}, {21, 9}, {7, 5}, {1, 1000}};
        for (const auto &r : ratios) {
            for (int w = 0; w <= 2100; w += 37) {
                for (int h = 0; h <= 1300; h += 29) {
                    const QSize out = fitSizeToRatio(QSize(w, h), r[0], r[1]);
                    // The loops have no data tags, so the message carries the size and ratio that
                    // failed.
                    QVERIFY2(out.width() <= w && out.height() <= h && out.width() >= 0 && out.height() >= 0,
                             qPrintable(QString("%1x%2 %3:%4").arg(w).arg(h).arg(r[0]).arg(r[1])));
                    QCOMPARE(out.width() % r[0], 0);
                    QCOMPARE(out.height() % r[1], 0);
                }
            }
        }
        QVERIFY(fitSizeToRatio(QSize(INT_MAX, INT_MAX), 16, 9).width() <= INT_MAX);
    }
};

// This creates a QCoreApplication without any GUI, which is enough for the executable path lookups
// above.
QTEST_GUILESS_MAIN(TestUtility)
#include "tst_utility.moc"
