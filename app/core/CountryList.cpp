/*
 * Reads country records from an XML property list and keeps the current list for the whole
 * process. Parsing fills a plain list that owns its records; reloadCountryList then moves them
 * into a pool that lasts as long as the process and publishes a list of pointers into it.
 * countryList and findCountry hand out those pointers under the same lock.
 */
#include "core/CountryList.h"

#include "core/OwnedList.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>
#include <QtDebug>

#include <mutex>

// The resources live in a static library, so they must be registered by hand; the
// macro may not stand inside a namespace.
static void registerCountryResources()
{
    Q_INIT_RESOURCE(countries);
}

void initCountryResources()
{
    // The initialiser of a function's static runs once, even when several threads arrive together;
    // the comma expression just gives it a value.
    static const bool done = (registerCountryResources(), true);
    Q_UNUSED(done);
}

void loadCountryListFrom(CountryList &list, const QString &path)
{
    // The list passed in must own its records. A list from countryList must never be passed,
    // because its records belong to the pool. Each early return below leaves the list empty.
    qDeleteAll(list);
    list.clear();

    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        qWarning("country list %s cannot be read", qUtf8Printable(path));
        return;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    const QString text = stream.readAll();
    file.close();

    QDomDocument doc;
    QString error;
    if (!doc.setContent(text, &error)) {
        qWarning("country list %s is not XML: %s", qUtf8Printable(path), qUtf8Printable(error));
        return;
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName().compare(QLatin1String("plist"), Qt::CaseInsensitive) != 0)
        return;
    const QDomElement array = root.firstChildElement(QStringLiteral("array"));
    if (array.isNull())
        return;

    // Every child element of the array gives a record, whatever its tag; fields that are not found
    // stay empty.
    for (QDomElement dict = array.firstChildElement(); !dict.isNull();
         dict = dict.nextSiblingElement()) {
        auto *country = new CountryInfo;
        for (QDomElement e = dict.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName().compare(QLatin1String("key"), Qt::CaseInsensitive) != 0)
                continue;
            const QString key = e.text();
            QString *field = nullptr;
            if (key.compare(QLatin1String("countryCode"), Qt::CaseInsensitive) == 0)
                field = &country->countryCode;
            else if (key.compare(QLatin1String("machineCode"), Qt::CaseInsensitive) == 0)
                field = &country->machineCode;
            else if (key.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0)
                field = &country->name;
            if (!field)
                continue;
            // A value is the element right after its key, so e moves on to it and the loop's own
            // step then passes it. For a key "name" followed by a string "Peru", name becomes
            // "Peru". The value of an unknown key is skipped because its tag is not "key".
            e = e.nextSiblingElement();
            if (e.isNull())
                break;
            *field = e.text();
        }
        list.append(country);
    }
}

void loadCountryList(CountryList &list, int language)
{
    initCountryResources();
    loadCountryListFrom(list, QLatin1String(language != 0 ? kCountryListEnglish : kCountryListChinese));
}

namespace {

// The process-wide list and every record it ever held. Callers keep pointers to the
// records (and may read them on other threads), so a reload never frees or changes
// one: it reuses an identical record or adds a new one. The records of both
// languages are all there is, so the pool stays small.
struct CountryStore
{
    // Guards both current and pool.
    std::mutex mutex;
    CountryList current;
    OwnedList<CountryInfo> pool;
};

CountryStore &store()
{
    static CountryStore s;
    return s;
}

bool sameRecord(const CountryInfo *a, const CountryInfo *b)
{
    return a->countryCode == b->countryCode && a->machineCode == b->machineCode && a->name == b->name;
}

} // namespace

void reloadCountryList(int language)
{
    CountryList fresh;
    // Parsed before the lock is taken, so readers do not wait for the file.
    loadCountryList(fresh, language);
    CountryStore &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    CountryList next;
    next.reserve(fresh.size());
    for (CountryInfo *record : qAsConst(fresh)) {
        CountryInfo *kept = nullptr;
        // The search also sees records added earlier in this pass, so two equal entries in the
        // file share one record, and next holds that pointer twice.
        for (CountryInfo *old : qAsConst(s.pool.list)) {
            if (sameRecord(old, record)) {
                kept = old;
                break;
            }
        }
        if (kept) {
            // Each fresh record ends up either deleted here or kept in the pool, so fresh itself
            // must not be freed afterwards.
            delete record;
        } else {
            s.pool.list.append(record);
            kept = record;
        }
        next.append(kept);
    }
    // When the file could not be read, next is empty and so is the current list, but pointers
    // handed out before stay valid.
    s.current = next;
}

CountryList countryList()
{
    CountryStore &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The caller gets its own list, which a later reload does not change, but the records are
    // shared and must not be deleted.
    return s.current;
}

CountryInfo *findCountry(const QString &code)
{
    CountryStore &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (CountryInfo *country : qAsConst(s.current)) {
        // The comparison is case-sensitive, and the first match wins; an unknown code gives null.
        if (country->countryCode == code)
            return country;
    }
    return nullptr;
}
