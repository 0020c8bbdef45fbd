#include "core/CountryList.h"

#include "core/GlobalConfig.h"
#include "core/OwnedList.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>
#include <QtDebug>

// The resources live in a static library, so they must be registered by hand; the
// macro may not stand inside a namespace.
static void registerCountryResources()
{
    Q_INIT_RESOURCE(countries);
}

void initCountryResources()
{
    static const bool done = (registerCountryResources(), true);
    Q_UNUSED(done);
}

void loadCountryListFrom(CountryList &list, const QString &path)
{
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
            e = e.nextSiblingElement();
            if (e.isNull())
                break;
            *field = e.text();
        }
        list.append(country);
    }
}

void loadCountryList(CountryList &list)
{
    initCountryResources();
    loadCountryListFrom(list, QLatin1String(currentLanguage() != 0 ? kCountryListEnglish
                                                                     : kCountryListChinese));
}

void reloadCountryList()
{
    loadCountryList(countryList());
}

CountryList &countryList()
{
    static OwnedList<CountryInfo> countries;
    return countries.list;
}

CountryInfo *findCountry(const QString &code)
{
    for (CountryInfo *country : qAsConst(countryList())) {
        if (country->countryCode == code)
            return country;
    }
    return nullptr;
}
