// The library's file helpers on real files, and the library exporting only its
// classes (so these helpers never clash with the program's own copies).
#include "kvowidgets_files.h"
#include "../core/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes through plain QFile, so the tests of the reading helpers do not depend on writeFileBytes.
// The file is flushed and closed when f goes out of scope.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class TestKvoWidgetsFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readFileBytes_data();
    void readFileBytes();
    void readJsonFile_data();
    void readJsonFile();
    void writeFileBytesReplacesWholeFile();
    void writeFileBytesIntoMissingFolderIsSilent();
    void libraryExportsOnlyItsClasses();

private:
    // One folder for the whole run, so files written by one row are still there for the next.
    QTemporaryDir m_dir;
};

void TestKvoWidgetsFiles::init()
{
    QVERIFY(m_dir.isValid());
    // Qt Test calls init and cleanup around every data row, so the capture is put in place anew
    // for each one.
    LogCapture::installQuiet();
}

void TestKvoWidgetsFiles::cleanup()
{
    // Passing null gives Qt back its default message handler.
    qInstallMessageHandler(nullptr);
}

void TestKvoWidgetsFiles::readFileBytes_data()
{
    QTest::addColumn<QString>("name");
    // A null array means that no file is written, while an empty but non-null one makes an empty
    // file. The rows for absent and empty depend on this difference.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("absent") << "absent.bin" << QByteArray() << QByteArray();
    QTest::newRow("folder") << "." << QByteArray() << QByteArray();
    QTest::newRow("empty") << "empty.bin" << QByteArray("") << QByteArray();
    // The length is given because the constructor would otherwise stop at the NUL and store just
    // the letter a.
    QTest::newRow("binary with NUL") << "bin.bin" << QByteArray("a\0b\xff", 4) << QByteArray("a\0b\xff", 4);
    QTest::newRow("UTF-8 text") << "text.txt" << QByteArray("\xe7\xa1\xae\xe5\xae\x9a") << QByteArray("\xe7\xa1\xae\xe5\xae\x9a");
}

void TestKvoWidgetsFiles::readFileBytes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, expected);
    // The dot stands for the temporary folder itself, to try reading a path that exists but is no
    // file.
    const QString path = name == QLatin1String(".") ? m_dir.path() : m_dir.filePath(name);
    if (!stored.isNull())
        writeRaw(path, stored);
    // QByteArray compares null and empty as equal, so this does not tell which of the two a failed
    // read returns.
    QCOMPARE(kvowidgets::readFileBytes(path), expected);
    // The byte ff is not valid UTF-8. Both sides decode it in the same way, so the binary row
    // holds for the text helper too.
    QCOMPARE(kvowidgets::readFileText(path), QString::fromUtf8(expected));
    QVERIFY(LogCapture::all().isEmpty());
}

void TestKvoWidgetsFiles::readJsonFile_data()
{
    QTest::addColumn<QByteArray>("stored");
    // A column of its own says whether to write the file, so this table does not rely on null
    // against empty arrays.
    QTest::addColumn<bool>("absent");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("logged");
    QTest::newRow("absent file") << QByteArray() << true << false << false;
    // An empty file fails as quietly as an absent one; only content that cannot be parsed is
    // logged.
    QTest::newRow("empty file") << QByteArray("") << false << false << false;
    QTest::newRow("opening brace only") << QByteArray("{") << false << false << true;
    QTest::newRow("truncated object") << QByteArray("{\"version\": 1, \"gui") << false << false << true;
    QTest::newRow("empty object") << QByteArray("{}") << false << true << false;
    QTest::newRow("object") << QByteArray("{\"version\": 2}") << false << true << false;
}

void TestKvoWidgetsFiles::readJsonFile()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, absent);
    QFETCH(bool, expected);
    QFETCH(bool, logged);
    const QString path = m_dir.filePath(QStringLiteral("doc.json"));
    // All rows use the same name in the shared folder, so the file of the previous row must go or
    // the absent row would find it.
    QFile::remove(path);
    if (!absent)
        writeRaw(path, stored);
    QJsonDocument doc;
    QCOMPARE(kvowidgets::readJsonFile(path, doc), expected);
    if (logged) {
        // Together the two counts say that there is exactly one message and that it is critical.
        QCOMPARE(LogCapture::all().size(), 1);
        QCOMPARE(LogCapture::all({QtCriticalMsg}).size(), 1);
        const QString line = LogCapture::all().first();
        QVERIFY2(line.startsWith(QStringLiteral("{9FCBB97C-051C-420A-99F6-5C30DEA66FCC}, ")), qPrintable(line));
        // The message ends with the raw content of the file, so the log shows what could not be
        // parsed.
        QVERIFY2(line.endsWith(QString::fromUtf8(stored)), qPrintable(line));
    } else {
        QVERIFY2(LogCapture::all().isEmpty(), qPrintable(LogCapture::all().join(QLatin1Char('\n'))));
    }
    // Only the last row gets here: the truncated one also contains the word version, but is
    // expected to fail.
    if (expected && stored.contains("version"))
        QCOMPARE(doc.object().value(QStringLiteral("version")).toInt(), 2);
}

void TestKvoWidgetsFiles::writeFileBytesReplacesWholeFile()
{
    // A folder of its own, because the listing at the end must show nothing but this test's file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("order.txt"));
    // Far longer than the 5 bytes written next, so any old content left behind would show up in
    // the comparison.
    writeRaw(path, QByteArray(4096, 'x'));
    kvowidgets::writeFileBytes(path, QByteArray("short"));
    QCOMPARE(kvowidgets::readFileBytes(path), QByteArray("short"));
    // Writing nothing still counts as a write: the file stays, with a size of 0.
    kvowidgets::writeFileBytes(path, QByteArray());
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    // Written through a temporary file that is renamed over the old one: nothing
    // else is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("order.txt")});
}

void TestKvoWidgetsFiles::writeFileBytesIntoMissingFolderIsSilent()
{
    const QString path = m_dir.filePath(QStringLiteral("missing/dir/file.bin"));
    kvowidgets::writeFileBytes(path, QByteArray("data"));
    // The missing folders are not created, and the caller gets neither a file nor a message.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(LogCapture::all().isEmpty());
}

void TestKvoWidgetsFiles::libraryExportsOnlyItsClasses()
{
    // The folder comes from the environment, so KVO_TEST_BIN_DIR has to be set to where the
    // library was built.
    const QString lib = QDir(qEnvironmentVariable("KVO_TEST_BIN_DIR")).filePath(QStringLiteral("libKVOWidgets.so"));
    QVERIFY2(QFileInfo::exists(lib), qPrintable(lib));
    QProcess nm;
    // Lists the dynamic symbols, without those the library merely imports, and with C++ names
    // demangled so that they can be searched as written in the source.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"), lib});
    QVERIFY(nm.waitForFinished(30000));
    QCOMPARE(nm.exitCode(), 0);
    const QString symbols = QString::fromUtf8(nm.readAllStandardOutput());
    // Each entry is a plain substring. An opening bracket at its end pins the full function name,
    // while a trailing :: accepts any member of the class.
    for (const char *cls : {"KVOWidget::", "KVOChildWindow::", "KVOMessageBox::showMessage(", "KVOToolTip::setContent(",
                            "KVOChildWindow2::showDialog(", "ImagesLabel::show(", "VuAntimationWidget::setImages(",
                            "MLabel::Clicked(", "VuDateButton::mousePressed(", "MNavigateBar::select(",
                            "PhotoSnapshot::show(", "QPixmapUtility::makeRounded(", "FramelessHelper::activateOn("})
        QVERIFY2(symbols.contains(QLatin1String(cls)), cls);
    // These checks would also pass on an empty listing; the required names found above show that
    // it has content. The second one catches the helper even outside its namespace.
    QVERIFY2(!symbols.contains(QLatin1String("kvowidgets::")), "private helpers must stay hidden");
    QVERIFY2(!symbols.contains(QLatin1String("readFileText")), "private helpers must stay hidden");
}

// No widgets are used here, so the test runs with a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestKvoWidgetsFiles)
#include "tst_kvowidgets_files.moc"
