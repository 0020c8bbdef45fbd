// Process-wide values that other threads read while the GUI thread changes them: the
// account values, the region and storage folder, and the country records. Run under
// ThreadSanitizer too; the records are also held across reloads (AddressSanitizer
// sees a freed one).
#include "core/AccountStore.h"
#include "core/CountryList.h"
#include "core/GlobalConfig.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kReaders = 3;
constexpr int kRounds = 400;

// Runs `read` on reader threads until `write` has run `rounds` times on this thread;
// true when every read saw a whole value.
template <typename Read, typename Write>
bool raceReadersAgainst(Read read, Write write, int rounds = kRounds)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> allWhole{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!read())
                    allWhole = false;
            }
        });
    }
    for (int round = 0; round < rounds; ++round)
        write(round);
    stop = true;
    for (std::thread &t : readers)
        t.join();
    return allWhole.load();
}

} // namespace

class SharedStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initCountryResources();
        QFile::remove(kLocaleConfigFile);
    }

    // Pool threads read the account while the sign-in sets it: each value they get is
    // one that was set, never a mix or a freed buffer.
    void accountValuesAreCopiesUnderALock()
    {
        const QStringList tokens{QStringLiteral("st-varnel-0000"), QStringLiteral("st-ombrick-1111111111")};
        const QByteArray icons[] = {QByteArray(64, 'a'), QByteArray(4096, 'b')};
        setServiceToken(tokens[0]);
        setUserIcon(icons[0]);
        setUserId(QStringLiteral("40001"));
        const bool whole = raceReadersAgainst(
            [&] {
                const QString token = serviceToken();
                const QByteArray icon = userIcon();
                const QString id = userId();
                return tokens.contains(token) && (icon == icons[0] || icon == icons[1])
                       && (id == QLatin1String("40001") || id == QLatin1String("40002"));
            },
            [&](int round) {
                setServiceToken(tokens[round % 2]);
                setUserIcon(icons[round % 2]);
                setUserId(round % 2 ? QStringLiteral("40002") : QStringLiteral("40001"));
            });
        QVERIFY(whole);
        // A copy stays as it was when the value changes later.
        const QString held = serviceToken();
        setServiceToken(QStringLiteral("st-later"));
        QCOMPARE(held, tokens[(kRounds - 1) % 2]);
        QCOMPARE(serviceToken(), QStringLiteral("st-later"));
    }

    // The settings dialog changes the country and the storage folder while the camera
    // link reads them.
    void regionAndFolderReadUnderTheirLock()
    {
        reloadCountryList(1);
        const CountryInfo us = *findCountry(QStringLiteral("US"));
        const CountryInfo de = *findCountry(QStringLiteral("DE"));
        const QString folders[] = {QDir::current().absoluteFilePath(QStringLiteral("clips-a")),
                                   QDir::current().absoluteFilePath(QStringLiteral("clips-bb"))};
        setCurrentCountry(us);
        setFileStorageDir(folders[0]);
        const bool whole = raceReadersAgainst(
            [&] {
                const QString code = currentCountryCode();
                const QString folder = fileStorageDir();
                return (code == QLatin1String("US") || code == QLatin1String("DE"))
                       && (folder == folders[0] || folder == folders[1]);
            },
            [&](int round) {
                setCurrentCountry(round % 2 ? de : us);
                setFileStorageDir(folders[round % 2]);
            });
        QVERIFY(whole);
        QCOMPARE(currentCountryCode(), QStringLiteral("DE"));
        QCOMPARE(fileStorageDir(), folders[1]);
        QFile::remove(kLocaleConfigFile);
    }

    // A record handed out before a language change stays valid and unchanged; the list
    // itself follows the language, and an identical record is handed out again.
    void countryRecordsSurviveAReload()
    {
        reloadCountryList(1);
        const CountryInfo *held = findCountry(QStringLiteral("CN"));
        QVERIFY(held);
        QCOMPARE(held->name, QStringLiteral("Chinese mainland"));
        const CountryList heldList = countryList();

        reloadCountryList(0);
        QCOMPARE(held->name, QStringLiteral("Chinese mainland"));
        QCOMPARE(held->machineCode, QStringLiteral("cn"));
        QCOMPARE(heldList.size(), 247);
        QCOMPARE(heldList.first()->name, QStringLiteral("Afghanistan"));
        const CountryInfo *chinese = findCountry(QStringLiteral("CN"));
        QVERIFY(chinese && chinese != held);
        QCOMPARE(chinese->name, QString::fromUtf8("中国大陆"));

        reloadCountryList(1);
        QCOMPARE(findCountry(QStringLiteral("CN")), held);
        QCOMPARE(countryList(), heldList);
    }

    // Readers look up and read records while the list is reloaded in turn.
    void countryLookupsDuringReloads()
    {
        reloadCountryList(1);
        const bool whole = raceReadersAgainst(
            [] {
                const CountryInfo *jp = findCountry(QStringLiteral("JP"));
                const CountryList list = countryList();
                return jp && jp->machineCode == QLatin1String("sg") && list.size() == 247
                       && !list.last()->name.isEmpty();
            },
            [](int round) { reloadCountryList(round % 2); }, 40);
        QVERIFY(whole);
    }
};

QTEST_GUILESS_MAIN(SharedStateTest)
#include "tst_sharedstate.moc"
