#pragma once
// The built-in list of countries with the cloud region that serves each, in a given
// language (Chinese names for language 0, English otherwise).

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

// Refills the list from the resource of the language (Chinese for 0, English for any
// other); a resource that cannot be read or parsed leaves it empty. The list owns its
// records: refilling frees the old ones.
void loadCountryList(CountryList &list, int language);
// Fills the list from one plist file or resource (the list owns the records).
void loadCountryListFrom(CountryList &list, const QString &path);

// Refills the process-wide list in that language (any thread). Its records are never
// freed or changed before the process ends: a pointer from findCountry or countryList
// stays valid, with what it said, across every reload.
void reloadCountryList(int language);

// A copy of the process-wide list, in file order (maybe empty).
CountryList countryList();

// The entry with exactly this country code (case-sensitive) in the process-wide list,
// or null.
CountryInfo *findCountry(const QString &code);

// Makes the compiled-in country lists available (idempotent).
void initCountryResources();
