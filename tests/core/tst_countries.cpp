// The compiled-in country lists and their reader.
#include "core/CountryList.h"
#include "core/GlobalConfig.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// The lists hold plain pointers. A list that a case fills through loadCountryListFrom() is freed
// by that case with qDeleteAll, while the shared one behind countryList() is left alone.
class CountriesTest : public QObject
{
    Q_OBJECT

    static QMap<QString, QString> regionsOf(const CountryList &list, QStringList *duplicates)
    {
        QMap<QString, QString> regions;
        // A map keeps one value per key, so a repeated country would vanish without trace; its
        // code is noted before the insert overwrites the first record.
        for (const CountryInfo *c : list) {
            if (regions.contains(c->countryCode))
                *duplicates << c->countryCode;
            regions.insert(c->countryCode, c->machineCode);
        }
        return regions;
    }

    static QString writeFile(const QString &name, const QByteArray &text)
    {
        // Replaces a file of the same name in the current folder and gives its absolute path, or
        // an empty one if it cannot be opened. The content is flushed when f goes out of scope,
        // before the caller uses the path.
        QFile f(QDir::current().absoluteFilePath(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(text);
        return f.fileName();
    }

private slots:
    // The resources have to be registered before any list is read from them.
    void initTestCase() { initCountryResources(); }

    // Both languages list every country once, with the same region for each.
    void bothListsAgree()
    {
        CountryList en, zh;
        loadCountryListFrom(en, QLatin1String(kCountryListEnglish));
        loadCountryListFrom(zh, QLatin1String(kCountryListChinese));
        QCOMPARE(en.size(), 247);
        QCOMPARE(zh.size(), 247);

        QStringList dupEn, dupZh;
        const QMap<QString, QString> regionsEn = regionsOf(en, &dupEn);
        const QMap<QString, QString> regionsZh = regionsOf(zh, &dupZh);
        QVERIFY2(dupEn.isEmpty(), qPrintable(dupEn.join(' ')));
        QVERIFY2(dupZh.isEmpty(), qPrintable(dupZh.join(' ')));
        // Equal maps mean the same codes with the same regions; the duplicate checks before this
        // are needed because the maps would hide a repeat.
        QCOMPARE(regionsEn, regionsZh);

        QMap<QString, int> perRegion;
        for (const QString &region : regionsEn)
            ++perRegion[region];
        // The numbers add up to 247, so no country is left with an empty or unknown region.
        const QMap<QString, int> expected{{"cn", 1}, {"i2", 1}, {"ru", 1}, {"de", 55}, {"us", 52}, {"sg", 137}};
        QCOMPARE(perRegion, expected);
        // Two countries swapped between regions would leave the counts unchanged, so one code of
        // each region is checked by name.
        QCOMPARE(regionsEn.value("CN"), QStringLiteral("cn"));
        QCOMPARE(regionsEn.value("IN"), QStringLiteral("i2"));
        QCOMPARE(regionsEn.value("RU"), QStringLiteral("ru"));
        QCOMPARE(regionsEn.value("XK"), QStringLiteral("de"));
        QCOMPARE(regionsEn.value("UM"), QStringLiteral("us"));
        QCOMPARE(regionsEn.value("JP"), QStringLiteral("sg"));

        for (const CountryList *list : {&en, &zh}) {
            // Each name is compared with the one before it. The strict comparison also rules out
            // two equal names. QString orders by character code, not by the rules of a language,
            // which is why a name starting with Å comes after all those from A to Z.
            for (int i = 1; i < list->size(); ++i)
                QVERIFY2(list->at(i - 1)->name < list->at(i)->name, qPrintable(list->at(i)->name));
            for (const CountryInfo *c : *list) {
                QVERIFY(!c->name.isEmpty());
                QCOMPARE(c->countryCode.size(), 2);
                QCOMPARE(c->countryCode, c->countryCode.toUpper());
            }
        }
        qDeleteAll(en);
        qDeleteAll(zh);
    }

    void namesFollowTheLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("firstCode");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("lastName");
        QTest::addColumn<QStringList>("telling"); // CN TW HK MO
        QTest::newRow("English") << 1 << "AF" << "Afghanistan" << QString::fromUtf8("Åland Islands")
                                 << QStringList{"Chinese mainland", "Taiwan", "Hong Kong", "Macao"};
        // 0 selects Chinese; an id without a list of its own, such as 7, gets the English one.
        QTest::newRow("other id is English") << 7 << "AF" << "Afghanistan" << QString::fromUtf8("Åland Islands")
                                             << QStringList{"Chinese mainland", "Taiwan", "Hong Kong", "Macao"};
        // The empty last name means that the last entry is not compared for this row.
        QTest::newRow("Chinese") << 0 << "BT" << QString::fromUtf8("不丹") << QString()
                                 << QStringList{QString::fromUtf8("中国大陆"), QString::fromUtf8("台湾（中国）"),
                                                QString::fromUtf8("香港（中国）"), QString::fromUtf8("澳门（中国）")};
    }

    void namesFollowTheLanguage()
    {
        QFETCH(int, language);
        QFETCH(QString, firstCode);
        QFETCH(QString, firstName);
        QFETCH(QString, lastName);
        QFETCH(QStringList, telling);
        // Refills the shared list, so records are looked up only after this call.
        reloadCountryList(language);
        const CountryList &list = countryList();
        QCOMPARE(list.size(), 247);
        QCOMPARE(list.first()->countryCode, firstCode);
        QCOMPARE(list.first()->name, firstName);
        if (!lastName.isEmpty())
            QCOMPARE(list.last()->name, lastName);
        // Same order as the names in the "telling" column, which are matched by position.
        const QStringList codes{"CN", "TW", "HK", "MO"};
        for (int i = 0; i < codes.size(); ++i)
            QCOMPARE(findCountry(codes[i])->name, telling[i]);
    }

    void findIsExact()
    {
        // Loads the list itself, so the case also works when run alone. The lookup neither changes
        // case nor trims spaces, so "us" and "US " find nothing.
        reloadCountryList(1);
        QVERIFY(findCountry("us") == nullptr);
        QVERIFY(findCountry("US ") == nullptr);
        QVERIFY(findCountry("") == nullptr);
        QVERIFY(findCountry("US") != nullptr);
        QCOMPARE(findCountry("US")->machineCode, QStringLiteral("us"));
    }

    void readerToleratesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("rows"); // "code/region/name" per record
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        QTest::newRow("not XML") << QByteArray("<plist><array><dict>") << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
        // The array is well formed, but under a root other than plist it yields no records.
        QTest::newRow("root not plist") << head + "<list><array><dict/></array></list>" << QStringList();
        QTest::newRow("no array") << head + "<plist><dict/></plist>" << QStringList();
        // Element names and keys match in any case, while the values keep theirs: DE and de stay
        // as written.
        QTest::newRow("upper-case root and keys")
            << head + "<PLIST><array><dict><KEY>COUNTRYCODE</KEY><string>DE</string>"
                      "<key>MachineCode</key><string>de</string><key>name</key><string>Germany</string>"
                      "</dict></array></PLIST>"
            << QStringList{"DE/de/Germany"};
        // The unknown key is passed over together with its value. A name key without a value
        // leaves the name empty, giving "FR//", and the empty dict still counts as a record,
        // giving "//".
        QTest::newRow("key without value and unknown keys")
            << head + "<plist><array><dict><key>extra</key><string>x</string>"
                      "<key>countryCode</key><string>FR</string><key>name</key></dict>"
                      "<dict/></array></plist>"
            << QStringList{"FR//", "//"};
        QTest::newRow("escaped text")
            << head + "<plist><array><dict><key>countryCode</key><string>TT</string>"
                      "<key>name</key><string>A &amp; B &lt;C&gt;</string></dict></array></plist>"
            << QStringList{"TT//A & B <C>"};
    }

    void readerToleratesBadFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, rows);
        CountryList list;
        // The list starts with an old record that is in none of the expected rows, so a reader
        // that appended instead of replacing would fail even for an empty file.
        list << new CountryInfo{"XX", "xx", "stale"};
        loadCountryListFrom(list, writeFile(QStringLiteral("countries.plist"), content));
        QStringList got;
        // The const view keeps the loop from detaching, that is copying, the list.
        for (const CountryInfo *c : qAsConst(list))
            got << c->countryCode + '/' + c->machineCode + '/' + c->name;
        QCOMPARE(got, rows);
        // qDeleteAll frees the records but leaves their pointers in the list, so it has to be
        // cleared before the reader gets it again.
        qDeleteAll(list);
        list.clear();

        loadCountryListFrom(list, QStringLiteral("absent.plist"));
        QVERIFY(list.isEmpty());
    }

    // The lists are generated from the table; a hand edit of either side shows here.
    void generatedListsAreCurrent()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 not installed");
        const QString source = qEnvironmentVariable("KVO_SOURCE_DIR");
        // With an empty value the script path would start at the root of the file system.
        QVERIFY(!source.isEmpty());
        QProcess script;
        script.start(python, {source + "/scripts/make_countries.py", "--check"});
        // False if the script cannot be started or runs longer than a minute; the exit code means
        // something only after it has finished.
        QVERIFY(script.waitForFinished(60000));
        // What the script printed becomes the failure message.
        QVERIFY2(script.exitCode() == 0, script.readAllStandardOutput().constData());
    }
};

QTEST_GUILESS_MAIN(CountriesTest)
#include "tst_countries.moc"
