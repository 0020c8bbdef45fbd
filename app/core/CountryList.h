#pragma once
// The built-in list of countries with the cloud region that serves each, in the
// current language (Chinese names for language 0, English otherwise).

#include <QList>
#include <QString>

struct CountryInfo
{
    QString countryCode;  // upper case, such as "US"
    QString machineCode;  // cloud region, lower case, such as "us"
    QString name;         // in the list's language
};

using CountryList = QList<CountryInfo *>;

inline constexpr char kCountryListEnglish[] = ":/res/assets/RKFCountryDefaultList_en.plist";
inline constexpr char kCountryListChinese[] = ":/res/assets/RKFCountryDefaultList_zh_cn.plist";

// Refills the list from the resource of the current language; a resource that
// cannot be read or parsed leaves it empty. Refilling frees the old records.
void loadCountryList(CountryList &list);
// Fills the list from one plist file or resource.
void loadCountryListFrom(CountryList &list, const QString &path);

// loadCountryList on the process-wide list.
void reloadCountryList();

// The process-wide list, in file order (never null, maybe empty).
CountryList &countryList();

// The entry with exactly this country code (case-sensitive), or null.
CountryInfo *findCountry(const QString &code);

// Makes the compiled-in country lists available (idempotent).
void initCountryResources();
