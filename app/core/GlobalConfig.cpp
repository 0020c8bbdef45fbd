/*
 * Keeps the process-wide settings in one Config object, fills it at start-up and serves it to
 * other threads. The language, storage folder and region are settled in layers: first an older
 * settings file or the system locale, then the saved locale file, with the country list deciding
 * which region is valid. Cloud base addresses are worked out from the region at first use and then
 * kept, so a later change of country does not move them. The mutex is not recursive: code that
 * holds it must read Config directly and not call the locking getters.
 */
#include "core/GlobalConfig.h"

#include "core/AppPaths.h"
#include "core/CountryList.h"
#include "core/DeviceProfile.h"
#include "core/LanguagePack.h"
#include "core/SettingIni.h"
#include "core/Utility.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QtDebug>

#include <mutex>

namespace {

// The initial values apply until loading replaces them. The two video settings and the loaded flag
// are used without the lock, so loadGlobalConfig has to finish before other threads read them.
struct Config
{
    QString countryCode = QStringLiteral("CN");
    QString machineCode = QStringLiteral("cn");
    int language = 0;
    QString storageDir;
    QString hardwareAcceleration = QStringLiteral("2");
    QString softVideoRender = QStringLiteral("2");
    QString apiBase;
    QString businessBase;
    QString processorBase;
    bool loaded = false;
};

Config &config()
{
    // Built at first use, so it does not depend on the order in which static objects of other
    // source files are set up.
    static Config c;
    return c;
}

// Guards the values that the settings dialog changes while other threads read them
// (country, region, language, storage folder) and the base-address caches, which any
// thread may fill first.
std::mutex &configMutex()
{
    static std::mutex m;
    return m;
}

void setRegion(const QString &countryCode, const QString &machineCode)
{
    // Both codes change under one lock, so saveLocaleConfig, which reads them under one lock too,
    // never writes the country of one choice with the region of another.
    std::lock_guard<std::mutex> lock(configMutex());
    config().countryCode = countryCode;
    config().machineCode = machineCode;
}

// Fills one cached address at its first request; an empty string means not worked out yet. It
// reads machineCode directly because currentMachineCode() would take the held lock again and
// deadlock.
QString frozenBase(QString Config::*cache, CloudService service)
{
    std::lock_guard<std::mutex> lock(configMutex());
    QString &value = config().*cache;
    if (value.isEmpty())
        value = cloudBaseUrl(service, config().machineCode);
    return value;
}

} // namespace

void loadGlobalConfig()
{
    Config &c = config();
    if (c.loaded)
        return;
    // Set before the work, so a repeated call returns at once and does not load or download
    // anything again.
    c.loaded = true;

    // The order matters: the extra CA must be in place before the device profiles are downloaded,
    // and the country resources before the locale step looks countries up.
    installDeploymentCaCertificates();
    initCountryResources();
    loadLocaleConfig();
    loadLanguagePacks(languagePacks());
    loadDeviceProfiles(deviceProfileList());
    c.hardwareAcceleration = settingIniValue(QStringLiteral("HardwareAcceleration"), QStringLiteral("2"));
    c.softVideoRender = settingIniValue(QStringLiteral("SoftVideoRender"), QStringLiteral("2"));
}

bool loadLocaleConfig()
{
    return loadLocaleConfigFor(QLocale::system().name());
}

// Applies the sources from weakest to strongest, each overwriting the one before. The result tells
// whether a saved locale file was used; false is normal on a first start and leaves the values
// derived from the older file or the locale.
bool loadLocaleConfigFor(const QString &localeName)
{
    Config &c = config();

    // Language (and folder) of an earlier version's settings, else of the locale.
    // The file is tested, read and later removed at one place: the working folder.
    if (QFile::exists(QLatin1String(kLegacyLanguageFile))) {
        QSettings legacy(QLatin1String(kLegacyLanguageFile), QSettings::IniFormat);
        const QString value = legacy.value(QStringLiteral("Setting/Language"), QString()).toString();
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        std::lock_guard<std::mutex> lock(configMutex());
        // Any value but "chinese", a missing one included, selects language 1.
        c.language = value == QLatin1String("chinese") ? 0 : 1;
        c.storageDir = desktop;
    } else {
        setLanguage(localeName.startsWith(QLatin1String("zh")) ? 0 : 1);
    }
    // Has to come before the lookup below, which searches this list.
    reloadCountryList(currentLanguage());

    // "en_US" splits into two parts and looks up "US"; a name such as "C" has one part and ends up
    // with CN.
    const QStringList parts = localeName.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    const CountryInfo *localeCountry = parts.size() == 2 ? findCountry(parts.at(1)) : nullptr;
    if (localeCountry)
        setRegion(localeCountry->countryCode, localeCountry->machineCode);
    else
        setRegion(QStringLiteral("CN"), QStringLiteral("cn"));

    QJsonDocument doc;
    // A missing, unreadable or empty file stops here, before any value set above is touched.
    if (!readJsonFile(QLatin1String(kLocaleConfigFile), doc) || doc.object().isEmpty())
        return false;

    const QJsonObject o = doc.object();
    const QString countryCode = o.value(QLatin1String("countryCode")).toString();
    const QString machineCode = o.value(QLatin1String("machineCode")).toString();
    {
        std::lock_guard<std::mutex> lock(configMutex());
        // A missing or non-numeric language becomes 0, and a missing folder becomes empty, even
        // where an earlier layer had set them.
        c.language = o.value(QLatin1String("language")).toInt(0);
        c.storageDir = o.value(QLatin1String("filestorage")).toString();
    }
    // The saved language may differ from the one used above, so the list is refilled to give its
    // names in the right language.
    reloadCountryList(currentLanguage());

    // The region becomes a host label of every cloud address, so it must be one the
    // country list knows; the country's own region wins over what the file says.
    if (const CountryInfo *country = findCountry(countryCode)) {
        // A mismatch is only logged. If the file pairs "US" with "de" and the list gives "us", the
        // region becomes "us".
        if (country->machineCode != machineCode)
            qWarning("%s: region \"%s\" does not belong to country %s, using \"%s\"",
                     kLocaleConfigFile, qUtf8Printable(machineCode), qUtf8Printable(countryCode),
                     qUtf8Printable(country->machineCode));
        setRegion(country->countryCode, country->machineCode);
    } else {
        // Only the country and region fall back to those set from the locale; the file's language
        // and folder stay applied, and the result is still true.
        qWarning("%s: country \"%s\" is not in the country list, keeping %s",
                 kLocaleConfigFile, qUtf8Printable(countryCode), qUtf8Printable(currentCountryCode()));
    }
    return true;
}

void saveLocaleConfig()
{
    if (QFile::exists(QLatin1String(kLegacyLanguageFile)))
        QFile::remove(QLatin1String(kLegacyLanguageFile));

    // The values are copied under the lock and written after its release, so a slow disk does not
    // hold up threads that read the settings.
    QJsonObject o;
    {
        std::lock_guard<std::mutex> lock(configMutex());
        const Config &c = config();
        o.insert(QStringLiteral("countryCode"), c.countryCode);
        o.insert(QStringLiteral("machineCode"), c.machineCode);
        o.insert(QStringLiteral("language"), c.language);
        o.insert(QStringLiteral("filestorage"), c.storageDir);
    }
    if (!writePrivateFileBytes(QLatin1String(kLocaleConfigFile), QJsonDocument(o).toJson(QJsonDocument::Indented)))
        qWarning("cannot write %s", kLocaleConfigFile);
}

QString currentCountryCode()
{
    std::lock_guard<std::mutex> lock(configMutex());
    return config().countryCode;
}

QString currentMachineCode()
{
    std::lock_guard<std::mutex> lock(configMutex());
    return config().machineCode;
}

int currentLanguage()
{
    std::lock_guard<std::mutex> lock(configMutex());
    return config().language;
}

CountryInfo *currentCountry()
{
    // Looked up afresh on each call; null when the list has no entry for the current code.
    return findCountry(currentCountryCode());
}

void setCurrentCountry(const CountryInfo &country)
{
    // Changes memory only: saveLocaleConfig() makes it last, and base addresses already requested
    // keep their old region.
    setRegion(country.countryCode, country.machineCode);
}

void setLanguage(int id)
{
    std::lock_guard<std::mutex> lock(configMutex());
    // Stores the number and no more. The country list and the installed translators keep their
    // language until they are reloaded separately.
    config().language = id;
}

LanguagePack *currentLanguagePack()
{
    return findLanguagePack(currentLanguage());
}

void installTranslators()
{
    installTranslatorsFor(currentLanguage());
}

QString fileStorageDir()
{
    std::lock_guard<std::mutex> lock(configMutex());
    return config().storageDir;
}

void setFileStorageDir(const QString &folder)
{
    {
        // The inner block ends the lock before saveLocaleConfig(), which takes the same mutex and
        // would otherwise deadlock.
        std::lock_guard<std::mutex> lock(configMutex());
        config().storageDir = folder;
    }
    saveLocaleConfig();
}

QString hardwareAcceleration()
{
    // Read without the lock, since the value is written only while loadGlobalConfig runs.
    return config().hardwareAcceleration;
}

QString softVideoRender()
{
    return config().softVideoRender;
}

QString cloudBaseUrl(CloudService service, const QString &machineCode)
{
    const QString region = machineCode == QLatin1String("cn") ? QString() : machineCode;
    QString base = endpointBaseUrl(deployment().endpoint(service), region);
    if (service == CloudService::Api)
        base += QStringLiteral("/app");
    return base;
}

QString apiBaseUrl()
{
    // The first call fixes the region for the rest of the process, so it must come after the
    // configuration is loaded; earlier, the initial "cn" would be kept.
    return frozenBase(&Config::apiBase, CloudService::Api);
}

QString businessApiBaseUrl()
{
    return frozenBase(&Config::businessBase, CloudService::Business);
}

QString processorApiBaseUrl()
{
    return frozenBase(&Config::processorBase, CloudService::Processor);
}

QString localPageUrl(const QString &programDir, const QString &country,
                     const QString &language, const QString &fileName)
{
    QString path = programDir + QStringLiteral("/privacy/") + country + QLatin1Char('/')
                   + language + QLatin1Char('/') + fileName;
    // A country without its own page gets the "cn" page in the same language. That second path is
    // not tested, so the result may name a file that does not exist.
    if (!QFile::exists(path))
        path = programDir + QStringLiteral("/privacy/cn/") + language + QLatin1Char('/') + fileName;
    // An encoded file address: spaces, '#' or quotes in the folder cannot break the
    // address or the HTML attribute it is quoted into.
    return QLatin1Char('"') + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)
           + QLatin1Char('"');
}

QString licensePageUrl(const QString &country, const QString &language)
{
    return localPageUrl(appDirPath(), country, language, QStringLiteral("license.html"));
}

QString privacyPageUrl(const QString &country, const QString &language)
{
    return localPageUrl(appDirPath(), country, language, QStringLiteral("privacy.html"));
}

QStringList regionList()
{
    return QStringList();
}
