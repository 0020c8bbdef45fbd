// Language packs from "lang.dll" and the translators installed from them.
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "LogCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

// Runs the language pack code against the process-wide list that languagePacks() returns. A test
// writes its own JSON through writeLangFile, loads it, then reads the outcome from the list, the
// captured log or a translated string. init() empties the list, the log and the pack file before
// every test and data row, but it undoes neither setLanguage nor installed translators. A test
// that looks at the current pack therefore sets the language itself first.
class LanguagePacksTest : public QObject
{
    Q_OBJECT

    static void writeLangFile(const QByteArray &text)
    {
        // The file is flushed and closed when f goes out of scope, so the loader called next reads
        // the whole text.
        QFile f(kLanguagePackFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    static void clearPacks()
    {
        // The list holds plain pointers and qDeleteAll leaves them in place, so the clear must
        // follow or later lookups would meet deleted packs.
        qDeleteAll(languagePacks());
        languagePacks().clear();
    }
    static QString qm(const char *name) { return QStringLiteral(KVO_TEST_QM_DIR "/") + name; }
    // Looked up anew at every call, so it shows the translators installed at that moment; with
    // none that knows the key, Qt returns "CST_HELLO" itself.
    static QString hello() { return QCoreApplication::translate("CommonStringTable", "CST_HELLO"); }

private slots:
    void initTestCase() { LogCapture::install(); }

    void init()
    {
        clearPacks();
        QFile::remove(kLanguagePackFile);
        LogCapture::clear();
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logged");
        // A marker, not content: badFiles writes no file for it. The "empty file" row differs, as
        // it makes a file of zero bytes and expects the other message.
        QTest::newRow("absent") << QByteArray("<absent>") << "local lang not exist, lang.dll";
        QTest::newRow("packs is an object") << QByteArray(R"({"packs":{"id":1}})") << "{9AC55A95-8EB5-4525-9938-B13B588C8A17}";
        QTest::newRow("no packs") << QByteArray(R"({"pack":[]})") << "{9AC55A95-8EB5-4525-9938-B13B588C8A17}";
        QTest::newRow("empty object") << QByteArray("{}") << "{9AC55A95-8EB5-4525-9938-B13B588C8A17}";
        QTest::newRow("not JSON") << QByteArray("{\"packs\":[") << "{9AC55A95-8EB5-4525-9938-B13B588C8A17}";
        QTest::newRow("empty file") << QByteArray() << "{9AC55A95-8EB5-4525-9938-B13B588C8A17}";
    }

    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, logged);
        if (content != "<absent>")
            writeLangFile(content);
        QVERIFY(!loadLanguagePacks(languagePacks()));
        QVERIFY(languagePacks().isEmpty());
        // Both messages are expected once per load: the general one here, and the one that tells
        // an absent file from unusable content.
        QCOMPARE(LogCapture::count("request client lang failed, use local config, lang.dll"), 1);
        QCOMPARE(LogCapture::count(logged), 1);
        setLanguage(1);
        QVERIFY(currentLanguagePack() == nullptr);
    }

    void goodFile()
    {
        writeLangFile(R"({"packs":[
            {"id":1,"name":"English","ver":"1.2","uris":[":/a_en.qm",":/b_en.qm"]},
            {"id":0,"name":"简体中文","ver":"1.0","uris":[]},
            {"id":1,"name":"Second English"},
            "not a pack"]})");
        QVERIFY(loadLanguagePacks(languagePacks()));
        const LanguagePackList &packs = languagePacks();
        QCOMPARE(packs.size(), 4);
        QCOMPARE(packs[0]->id, 1);
        QCOMPARE(packs[0]->name, QStringLiteral("English"));
        QCOMPARE(packs[0]->ver, QStringLiteral("1.2"));
        QCOMPARE(packs[0]->uris, (QStringList{":/a_en.qm", ":/b_en.qm"}));
        QCOMPARE(packs[1]->name, QString::fromUtf8("简体中文"));
        // The string entry is not dropped: it becomes a pack with id 0 and no name, which is why
        // four entries give four packs.
        QCOMPARE(packs[3]->id, 0);
        QVERIFY(packs[3]->name.isEmpty());
        // The first pack of an id wins.
        QVERIFY(findLanguagePack(1) == packs[0]);
        // packs[3] carries id 0 too, so this also checks that the earlier entry is found.
        QVERIFY(findLanguagePack(0) == packs[1]);
        QVERIFY(findLanguagePack(2) == nullptr);
        setLanguage(0);
        QVERIFY(currentLanguagePack() == packs[1]);
        // The type travels inside a QVariant.
        const QVariant v = QVariant::fromValue(*packs[0]);
        QCOMPARE(v.value<LanguagePack>().name, QStringLiteral("English"));
    }

    // A file that does not load is logged and skipped; later packs win, earlier stay.
    void installingPacks()
    {
        // The missing file stands first, so the greeting below proves that loading went on after
        // the failure.
        LanguagePack first{1, {qm("missing.qm"), qm("langpack_first.qm")}, "1", "English"};
        installLanguagePack(&first);
        QCOMPARE(LogCapture::count("{4B797842-18EA-43A9-8A3D-94D5BED6011D}, " + qm("missing.qm")), 1);
        QCOMPARE(hello(), QStringLiteral("Hello from the first pack"));

        LanguagePack second{0, {qm("langpack_second.qm")}, "1", "Chinese"};
        installLanguagePack(&second);
        QCOMPARE(hello(), QString::fromUtf8("第二个语言包"));
        // Qt asks the newest translator first and goes on to older ones when it has no answer, so
        // a key that the second pack lacks still comes from the first.
        QCOMPARE(QCoreApplication::translate("CommonStringTable", "CST_ONLY_FIRST"),
                 QStringLiteral("Only the first pack knows this"));
        // A null pack is accepted and logs nothing: the count stays at the 1 from missing.qm.
        installLanguagePack(nullptr);
        QCOMPARE(LogCapture::count("{4B797842"), 1);
    }

    void startUpTranslators()
    {
        // No pack for the language: the two built-in Chinese files, in order; the ones
        // this test binary does not carry are logged.
        setLanguage(1);
        installTranslators();
        QStringList failed;
        // Keeps everything after the first ", ", so a path that itself holds a comma and space
        // stays whole.
        for (const QString &line : LogCapture::all())
            if (line.startsWith("{C4B1B884-63D1-4741-BA3C-F0AC8A1FE96A}, "))
                failed << line.section(", ", 1);
        QStringList absent;
        // Listed in the order of installation, since comparing the two lists checks order as well
        // as content. If the binary carries both files, both lists are empty.
        for (const char *builtIn : {":/res/lang/vcam_zh_CN.qm", ":/KVOWidgets/langs/KVOWidgets_zh.qm"})
            if (!QFile::exists(builtIn))
                absent << builtIn;
        QCOMPARE(failed, absent);

        // With a pack: its files.
        LogCapture::clear();
        writeLangFile(QStringLiteral(R"({"packs":[{"id":1,"name":"English","uris":["%1"]}]})")
                          .arg(qm("langpack_first.qm")).toUtf8());
        // The language is still 1 from above, so the pack just written becomes the current one.
        QVERIFY(loadLanguagePacks(languagePacks()));
        installTranslators();
        QCOMPARE(LogCapture::count("{C4B1B884"), 0);
        // installingPacks, which runs earlier, ends with the second pack's greeting; this text
        // shows that the first pack's file was installed again on top.
        QCOMPARE(hello(), QStringLiteral("Hello from the first pack"));
    }
};

QTEST_GUILESS_MAIN(LanguagePacksTest)
#include "tst_languagepacks.moc"
