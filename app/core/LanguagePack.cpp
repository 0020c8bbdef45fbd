/*
 * Reads the pack list from a JSON file and turns a language id into installed Qt translators. The
 * shared list behind languagePacks() has to be filled before installTranslatorsFor runs, because
 * the lookup by id searches only that list and an empty one leads to the built-in translations.
 * Both install functions end in installTranslationFiles and differ in the tag their failure lines
 * carry.
 */
#include "core/LanguagePack.h"

#include "core/OwnedList.h"
#include "core/Utility.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTranslator>
#include <QtDebug>

namespace {

// Used when the current language has no pack.
const char *const kBuiltInTranslations[] = {
    ":/res/lang/vcam_zh_CN.qm",
    ":/KVOWidgets/langs/KVOWidgets_zh.qm",
    nullptr,
};

// Removes nothing installed earlier: a second call stacks its translators over the first ones,
// which still answer for texts the new ones lack.
void installTranslationFiles(const QStringList &paths, const char *failureTag)
{
    for (const QString &path : paths) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(path, QString(), QString(), QString())) {
            QCoreApplication::installTranslator(translator);
        } else {
            // As a child of the application, a translator that failed to load would otherwise stay
            // in memory until exit.
            translator->deleteLater();
            qCritical("%s, %s", failureTag, path.toLocal8Bit().constData());
        }
    }
}

} // namespace

bool loadLanguagePacks(LanguagePackList &list)
{
    // The packs always come from the file shipped with the program.
    qCritical("request client lang failed, use local config, %s", kLanguagePackFile);

    QFile file{QLatin1String(kLanguagePackFile)};
    if (!file.exists()) {
        qCritical("local lang not exist, %s", kLanguagePackFile);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("open local lang failed, %s", kLanguagePackFile);
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonDocument doc;
    // A parse failure and a missing "packs" key both give a value that is not an array, so the one
    // check below covers them.
    const QJsonValue packs = parseJson(bytes, doc) ? doc.object().value(QLatin1String("packs"))
                                                   : QJsonValue();
    if (!packs.isArray()) {
        qCritical("{9AC55A95-8EB5-4525-9938-B13B588C8A17}");
        return false;
    }

    for (const QJsonValue &element : packs.toArray()) {
        const QJsonObject o = element.toObject();
        // Missing or mistyped fields fall back to 0, an empty text or no files, and the pack is
        // still appended. The list gets a raw pointer, so freeing it falls to the list's owner.
        auto *pack = new LanguagePack;
        pack->id = o.value(QLatin1String("id")).toInt(0);
        pack->name = o.value(QLatin1String("name")).toString();
        pack->ver = o.value(QLatin1String("ver")).toString();
        for (const QJsonValue &uri : o.value(QLatin1String("uris")).toArray())
            pack->uris << uri.toString();
        list.append(pack);
    }
    return true;
}

LanguagePackList &languagePacks()
{
    static OwnedList<LanguagePack> packs;
    return packs.list;
}

LanguagePack *findLanguagePack(int id)
{
    // qAsConst keeps the loop from detaching the list, which would copy its pointer array if it
    // were shared.
    for (LanguagePack *pack : qAsConst(languagePacks())) {
        if (pack->id == id)
            return pack;
    }
    return nullptr;
}

void installLanguagePack(const LanguagePack *pack)
{
    if (pack)
        installTranslationFiles(pack->uris, "{4B797842-18EA-43A9-8A3D-94D5BED6011D}");
}

void installTranslatorsFor(int language)
{
    const LanguagePack *pack = findLanguagePack(language);
    QStringList paths;
    if (pack) {
        qInfo("language %d: pack \"%s\"", language, qUtf8Printable(pack->name));
        paths = pack->uris;
    } else {
        qInfo("language %d: no pack, built-in Chinese translations", language);
        for (const char *const *p = kBuiltInTranslations; *p; ++p)
            paths << QLatin1String(*p);
    }
    installTranslationFiles(paths, "{C4B1B884-63D1-4741-BA3C-F0AC8A1FE96A}");
}
