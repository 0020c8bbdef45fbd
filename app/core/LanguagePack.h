#pragma once
// Language packs read from the local file "lang.dll", and the translators installed
// from them.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct LanguagePack
{
    int id = 0;        // language id: 0 Chinese, 1 English
    QStringList uris;  // translation files, loaded in this order
    QString ver;
    QString name;      // shown in the language menu
};
Q_DECLARE_METATYPE(LanguagePack)

using LanguagePackList = QList<LanguagePack *>;

// The local pack file, in the working folder; the program never writes it.
inline constexpr char kLanguagePackFile[] = "lang.dll";

// Appends the packs of "lang.dll" to the list; false (and a log line) when the file
// is absent, unreadable or not a pack list.
bool loadLanguagePacks(LanguagePackList &list);

// The process-wide list (owns its packs); filled once by loadGlobalConfig.
LanguagePackList &languagePacks();

// The first pack with that id, or null.
LanguagePack *findLanguagePack(int id);

// Loads each translation file of the pack into a new translator (child of the
// application) and installs it; later translators win. A file that does not load
// is logged and skipped. A null pack installs nothing.
void installLanguagePack(const LanguagePack *pack);

// The pack of that language, or the built-in Chinese translations when the language
// has no pack.
void installTranslatorsFor(int language);
