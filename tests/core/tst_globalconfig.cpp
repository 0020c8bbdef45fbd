// Locale, "config.dll", "language.ini", base addresses and page addresses.
#include "core/CountryList.h"
#include "core/DeviceProfile.h"
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include <thread>
#include <vector>

// Drives the locale and configuration functions through small files written into the working
// directory, then checks the stored values, log lines and addresses that result.
// loadLocaleConfigFor() returns true when config.dll supplied values; its effects are read back
// through process-wide getters. Those values outlive a slot, so the declaration order, which Qt
// Test follows, matters: baseAddressesFreeze() must be the first slot to ask for a frozen address,
// and loadOnce() stands last because its load takes effect once per process.
class GlobalConfigTest : public QObject
{
    Q_OBJECT

    static void writeFile(const QString &name, const QByteArray &text)
    {
        // Truncate keeps a short row from leaving the tail of longer JSON behind. The destructor
        // closes the file, so the text is flushed before the code under test reads it.
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    static QString desktop()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    }

private slots:
    void initTestCase()
    {
        LogCapture::install();
        // Named hosts, so the region label shows; file storage where nothing listens.
        writeFile("deployment.ini",
                  QStringLiteral("[api]\nhost=api.example.test\n"
                                 "[business]\nhost=biz.example.test\n"
                                 "[processor]\nhost=proc.example.test\nport=8443\n"
                                 "[filestorage]\nhost=127.0.0.1\nscheme=http\nport=%1\n")
                      .arg(refusedPort())
                      .toUtf8());
        qputenv("KVO_DEPLOYMENT_FILE", QDir::current().absoluteFilePath("deployment.ini").toUtf8());
        initCountryResources();
    }

    // Qt Test runs this before each slot and each data row. Files and log are reset, but country,
    // language and folder stay in memory from the row before.
    void init()
    {
        QFile::remove(kLocaleConfigFile);
        QFile::remove(kLegacyLanguageFile);
        LogCapture::clear();
    }

    // A country counts in the two-part form with a listed upper-case code. "en_us", "sr_Latn_RS"
    // and "fr" therefore end at CN and cn with language 1, while zh_TW keeps its country and gives
    // language 0 and region sg.
    void locale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("region");
        QTest::newRow("en_US") << "en_US" << 1 << "US" << "us";
        QTest::newRow("zh_CN") << "zh_CN" << 0 << "CN" << "cn";
        QTest::newRow("zh_TW") << "zh_TW" << 0 << "TW" << "sg";
        QTest::newRow("de_AT") << "de_AT" << 1 << "AT" << "de";
        QTest::newRow("hi_IN") << "hi_IN" << 1 << "IN" << "i2";
        QTest::newRow("C") << "C" << 1 << "CN" << "cn";
        QTest::newRow("no country") << "fr" << 1 << "CN" << "cn";
        QTest::newRow("country not listed") << "en_XY" << 1 << "CN" << "cn";
        QTest::newRow("lower-case country") << "en_us" << 1 << "CN" << "cn";
        QTest::newRow("three parts") << "sr_Latn_RS" << 1 << "CN" << "cn";
        QTest::newRow("empty") << "" << 1 << "CN" << "cn";
    }

    void locale()
    {
        QFETCH(QString, locale);
        QFETCH(int, language);
        QFETCH(QString, country);
        QFETCH(QString, region);
        const QString folderBefore = fileStorageDir();
        QVERIFY(!loadLocaleConfigFor(locale));
        QCOMPARE(currentLanguage(), language);
        QCOMPARE(currentCountryCode(), country);
        QCOMPARE(currentMachineCode(), region);
        QCOMPARE(fileStorageDir(), folderBefore);
        QCOMPARE(countryList().size(), 247);
        // The list follows the language: Chinese begins with Bhutan, English with Afghanistan.
        QCOMPARE(countryList().first()->countryCode, QString(language == 0 ? "BT" : "AF"));
        QVERIFY(currentCountry() != nullptr);
        QCOMPARE(currentCountry()->machineCode, region);
    }

    // Where used is false the file contributes nothing, and no warning is expected even for text
    // that does not parse. Where it is true, bad values are replaced one by one and a single
    // warning covers them: "wrong types" has four bad values and still expects 1.
    void configFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("region");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("warnings");
        // The locale is zh_CN throughout: CN, cn, language 0.
        QTest::newRow("full") << QByteArray(R"({"countryCode":"DE","machineCode":"de","language":1,"filestorage":"/data/cams"})")
                              << true << "DE" << "de" << 1 << "/data/cams" << 0;
        QTest::newRow("empty object") << QByteArray("{}") << false << "CN" << "cn" << 0 << "" << 0;
        QTest::newRow("array") << QByteArray("[1,2]") << false << "CN" << "cn" << 0 << "" << 0;
        QTest::newRow("empty file") << QByteArray() << false << "CN" << "cn" << 0 << "" << 0;
        QTest::newRow("not JSON") << QByteArray("{\"countryCode\":") << false << "CN" << "cn" << 0 << "" << 0;
        QTest::newRow("missing keys") << QByteArray(R"({"language":1})")
                                      << true << "CN" << "cn" << 1 << "" << 1;
        QTest::newRow("wrong types") << QByteArray(R"({"countryCode":5,"machineCode":true,"language":"1","filestorage":[]})")
                                     << true << "CN" << "cn" << 0 << "" << 1;
        // The region is checked against the country list before it becomes a host label.
        QTest::newRow("region of another country") << QByteArray(R"({"countryCode":"DE","machineCode":"us","language":1,"filestorage":""})")
                                                    << true << "DE" << "de" << 1 << "" << 1;
        // ZZ is not a listed country, so country and region both come from the locale. The valid
        // language 1 is still taken from the file, not the 0 of zh_CN.
        QTest::newRow("host-breaking region") << QByteArray(R"({"countryCode":"ZZ","machineCode":"evil.com/x?","language":1,"filestorage":""})")
                                              << true << "CN" << "cn" << 1 << "" << 1;
        QTest::newRow("lower-case country") << QByteArray(R"({"countryCode":"de","machineCode":"de","language":0,"filestorage":""})")
                                            << true << "CN" << "cn" << 0 << "" << 1;
    }

    void configFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, used);
        QFETCH(QString, country);
        QFETCH(QString, region);
        QFETCH(int, language);
        QFETCH(QString, folder);
        QFETCH(int, warnings);
        // Without this reset the "/data/cams" of the first row would still be in memory for the
        // rows that expect an empty folder.
        setFileStorageDir(QString()); // writes config.dll; replaced below
        writeFile(kLocaleConfigFile, content);
        LogCapture::clear();
        QCOMPARE(loadLocaleConfigFor("zh_CN"), used);
        QCOMPARE(currentCountryCode(), country);
        QCOMPARE(currentMachineCode(), region);
        QCOMPARE(currentLanguage(), language);
        QCOMPARE(fileStorageDir(), folder);
        QCOMPARE(LogCapture::count(kLocaleConfigFile), warnings);
        QCOMPARE(countryList().first()->countryCode, QString(language == 0 ? "BT" : "AF"));
    }

    void legacyLanguageFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("language");
        QTest::newRow("chinese") << QByteArray("[Setting]\nLanguage=chinese\n") << "en_US" << 0;
        QTest::newRow("english") << QByteArray("[Setting]\nLanguage=english\n") << "zh_CN" << 1;
        QTest::newRow("no key") << QByteArray("[Other]\nx=1\n") << "zh_CN" << 1;
    }

    // Reads the saved config.dll back as plain JSON, not through the loader, so key names and
    // value types are pinned too. The mask 0x7777 covers owner, user, group and others; read and
    // write for owner and user make 0x6600, so a bit for group or others fails the row.
    void legacyLanguageFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, locale);
        QFETCH(int, language);
        writeFile(kLegacyLanguageFile, content);
        // False although the old file set the language, because the result speaks of config.dll
        // alone. The folder becomes the desktop here, whereas a start with neither file leaves it
        // unchanged.
        QVERIFY(!loadLocaleConfigFor(locale));
        QCOMPARE(currentLanguage(), language);
        QCOMPARE(fileStorageDir(), desktop());

        saveLocaleConfig();
        QVERIFY(!QFile::exists(kLegacyLanguageFile));
        QFile saved(kLocaleConfigFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(saved.readAll()).object();
        QCOMPARE(o.value("countryCode").toString(), currentCountryCode());
        QCOMPARE(o.value("machineCode").toString(), currentMachineCode());
        QCOMPARE(o.value("language").toInt(-1), language);
        QCOMPARE(o.value("filestorage").toString(), desktop());
        // It carries the user's region and folders: the user's alone.
        QCOMPARE(int(saved.permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
    }

    // What the settings dialog saves comes back unchanged at the next start.
    void savedValuesComeBack()
    {
        // The locale gives US and language 1, so IN, i2 and 0 after the second load show that the
        // saved file won. setFileStorageDir() must be the last setter, as it writes the file.
        QVERIFY(!loadLocaleConfigFor("en_US"));
        setCurrentCountry(*findCountry("IN"));
        setLanguage(0);
        const QString folder = QString::fromUtf8("/home/anna/图片/Кадры é #1");
        setFileStorageDir(folder); // saves
        QVERIFY(loadLocaleConfigFor("en_US"));
        QCOMPARE(currentCountryCode(), QStringLiteral("IN"));
        QCOMPARE(currentMachineCode(), QStringLiteral("i2"));
        QCOMPARE(currentLanguage(), 0);
        QCOMPARE(fileStorageDir(), folder);
    }

    // The region is passed in, so the rows do not depend on the current country. cn and an empty
    // region give the bare host, and another region becomes a label before it: de with the
    // processor host and port gives de.proc.example.test:8443.
    void baseAddresses_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("expected");
        const int api = int(CloudService::Api);
        QTest::newRow("api cn") << api << "cn" << "https://api.example.test/app";
        QTest::newRow("api empty") << api << "" << "https://api.example.test/app";
        QTest::newRow("api de") << api << "de" << "https://de.api.example.test/app";
        QTest::newRow("api i2") << api << "i2" << "https://i2.api.example.test/app";
        QTest::newRow("business cn") << int(CloudService::Business) << "cn" << "https://biz.example.test";
        QTest::newRow("business us") << int(CloudService::Business) << "us" << "https://us.biz.example.test";
        QTest::newRow("processor de") << int(CloudService::Processor) << "de" << "https://de.proc.example.test:8443";
    }

    void baseAddresses()
    {
        QFETCH(int, service);
        QFETCH(QString, region);
        QFETCH(QString, expected);
        QCOMPARE(cloudBaseUrl(CloudService(service), region), expected);
    }

    // The addresses are fixed at first use; a region change applies after the restart.
    void baseAddressesFreeze()
    {
        QVERIFY(!loadLocaleConfigFor("de_DE"));
        // Eight threads race for the first use. Each writes its own element of a vector whose size
        // is fixed, so no lock is needed as long as reading waits for the joins.
        QVector<QString> firstUse(8);
        std::vector<std::thread> threads;
        for (QString &slot : firstUse)
            threads.emplace_back([&slot] { slot = apiBaseUrl(); });
        // Joined before the first QCOMPARE: a failed check returns from the slot, and destroying a
        // std::thread that is still joinable ends the program.
        for (std::thread &t : threads)
            t.join();
        for (const QString &address : firstUse)
            QCOMPARE(address, QStringLiteral("https://de.api.example.test/app"));

        // Moves the region from de to us to cn to show three separate freezes: api keeps de,
        // business takes us on its first use and keeps it, and processor, first asked under cn,
        // gets no label.
        setCurrentCountry(*findCountry("US"));
        QCOMPARE(apiBaseUrl(), QStringLiteral("https://de.api.example.test/app"));
        // Each address freezes on its own first use.
        QCOMPARE(businessApiBaseUrl(), QStringLiteral("https://us.biz.example.test"));
        setCurrentCountry(*findCountry("CN"));
        QCOMPARE(businessApiBaseUrl(), QStringLiteral("https://us.biz.example.test"));
        QCOMPARE(processorApiBaseUrl(), QStringLiteral("https://proc.example.test:8443"));
    }

    // pages() creates just in/en/license.html, which the first row finds. The other rows expect a
    // cn address although no cn file is created, so the fallback is returned without its file
    // being there.
    void pages_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expectedTail");
        QTest::newRow("own page") << "in" << "license.html" << "/privacy/in/en/license.html";
        QTest::newRow("fallback to cn") << "de" << "license.html" << "/privacy/cn/en/license.html";
        QTest::newRow("privacy page") << "in" << "privacy.html" << "/privacy/cn/en/privacy.html";
    }

    void pages()
    {
        QFETCH(QString, country);
        QFETCH(QString, file);
        QFETCH(QString, expectedTail);
        // The space and the # have to be percent-encoded in the address; a raw # would start a
        // fragment and cut the path after "KVO Camera ". toLocalFile() decodes it again for the
        // last comparison.
        const QString program = QDir::current().absoluteFilePath(QStringLiteral("KVO Camera #1"));
        QVERIFY(QDir().mkpath(program + "/privacy/in/en"));
        writeFile(program + "/privacy/in/en/license.html", "<html/>");

        const QString quoted = localPageUrl(program, country, QStringLiteral("en"), file);
        QVERIFY(quoted.startsWith(QLatin1String("\"file:///")));
        QVERIFY(quoted.endsWith('"'));
        const QString address = quoted.mid(1, quoted.size() - 2);
        QVERIFY2(!address.contains(' ') && !address.contains('#') && !address.contains('"'),
                 qPrintable(address));
        QCOMPARE(QUrl(address).toLocalFile(), program + expectedTail);
    }

    void programPages()
    {
        const QString quoted = licensePageUrl(QStringLiteral("zz"), QStringLiteral("zh"));
        QCOMPARE(QUrl(quoted.mid(1, quoted.size() - 2)).toLocalFile(),
                 QCoreApplication::applicationDirPath() + "/privacy/cn/zh/license.html");
        QVERIFY(regionList().isEmpty());
    }

    // Start-up with no pack file and no file-storage server still completes, once.
    void loadOnce()
    {
        writeFile(kLocaleConfigFile, R"({"countryCode":"GB","machineCode":"de","language":1,"filestorage":"/x"})");
        // No earlier slot calls this, so here the load really runs. It has to finish without its
        // two sources, leaving empty lists and one log line for each of them.
        loadGlobalConfig();
        QCOMPARE(currentCountryCode(), QStringLiteral("GB"));
        QCOMPARE(countryList().size(), 247);
        QVERIFY(languagePacks().isEmpty());
        QVERIFY(deviceProfileList().isEmpty());
        QCOMPARE(LogCapture::count("local lang not exist, lang.dll"), 1);
        QCOMPARE(LogCapture::count("invalid device profile bytes"), 1);
        QCOMPARE(hardwareAcceleration(), QStringLiteral("2"));
        QCOMPARE(softVideoRender(), QStringLiteral("2"));

        // Each value differs from the first file, so a second load would show as US and language
        // 0. The old values and the empty log show that the repeat call did nothing.
        writeFile(kLocaleConfigFile, R"({"countryCode":"US","machineCode":"us","language":0,"filestorage":"/y"})");
        LogCapture::clear();
        loadGlobalConfig();
        QCOMPARE(currentCountryCode(), QStringLiteral("GB"));
        QCOMPARE(currentLanguage(), 1);
        QCOMPARE(LogCapture::all(), QStringList());
    }
};

QTEST_GUILESS_MAIN(GlobalConfigTest)
#include "tst_globalconfig.moc"
