#pragma once
// Process-wide configuration read once at start-up: country, cloud region (machine
// code), language, storage folder, the two "setting.ini" switches, and the cloud
// base addresses derived from the region.

#include <QString>
#include <QStringList>

#include "core/Deployment.h"

struct CountryInfo;
struct LanguagePack;

// Once per process: the country list, locale values, language packs, device
// profiles, the "setting.ini" switches and the deployment's extra CA certificate.
// A second call does nothing.
void loadGlobalConfig();

// Country, region, language and storage folder from "language.ini", the system
// locale and "config.dll"; true when "config.dll" supplied them.
bool loadLocaleConfig();
// The same with a given locale name (such as "en_US") in place of the system's.
bool loadLocaleConfigFor(const QString &localeName);

// Writes "config.dll" from the four values and removes a left-over "language.ini".
void saveLocaleConfig();

QString currentCountryCode();
QString currentMachineCode();
int currentLanguage();

CountryInfo *currentCountry();
void setCurrentCountry(const CountryInfo &country);
void setLanguage(int id);
LanguagePack *currentLanguagePack();
// Start-up: installTranslatorsFor the current language.
void installTranslators();

QString fileStorageDir();              // empty: the user's desktop
void setFileStorageDir(const QString &folder);

QString hardwareAcceleration();        // "2": on (any thread)
QString softVideoRender();             // "2": on (any thread)

// Cloud base addresses for the current region, computed at first use and then
// frozen for the life of the process (any thread).
QString apiBaseUrl();
QString businessApiBaseUrl();
QString processorApiBaseUrl();
// The address a service has for a region ("cn" and "" use the plain host).
QString cloudBaseUrl(CloudService service, const QString &machineCode);

// Quoted file addresses of the pages in "privacy/<country>/<language>/" beside the
// program, falling back to the "cn" country folder.
QString licensePageUrl(const QString &country, const QString &language);
QString privacyPageUrl(const QString &country, const QString &language);
// The same under a given program folder.
QString localPageUrl(const QString &programDir, const QString &country,
                     const QString &language, const QString &fileName);

// Always empty: no cloud regions are listed apart from the country list.
QStringList regionList();

inline constexpr char kLocaleConfigFile[] = "config.dll";
inline constexpr char kLegacyLanguageFile[] = "language.ini";
