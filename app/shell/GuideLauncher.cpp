/*
 * Picks the guide manifest for a language, opens a GuideWindow on it and keeps it from coming up
 * twice. InitCompletedHandler enters through showGuide, which checks the stored flag, then the
 * file, and only then builds the window. Missing manifests or, where one could not be removed, the
 * flag stop the next call.
 */
#include "shell/GuideLauncher.h"

#include <QCoreApplication>
#include <QFile>

#include "shell/GuideWindow.h"
#include "core/AppInfo.h"
#include "core/Startup.h"

namespace {
const char kChineseManifest[] = "guides_cn.json";
const char kEnglishManifest[] = "guides_en.json";
// Per-user memory of a shown guide whose manifests could not be deleted.
const char kSettingsSection[] = "settings";
const char kGuideShownKey[] = "guide_shown";

QString manifestPath(const QString &folder, const char *name)
{
    return QStringLiteral("%1/%2").arg(folder, QLatin1String(name));
}
} // namespace

QString guideManifestPath(const QString &folder, const QString &languagePackName)
{
    // The comparison is exact, case included: "english" picks the Chinese manifest.
    return manifestPath(folder, languagePackName == QLatin1String("English") ? kEnglishManifest
                                                                              : kChineseManifest);
}

GuideWindow *showGuide(QWidget *target, const QString &languagePackName, const QString &folder)
{
    const QString dir = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    const QString chosen = guideManifestPath(dir, languagePackName);
    AppInfo &settings = AppInfo::instance();
    if (settings.getBool(QLatin1String(kSettingsSection), QLatin1String(kGuideShownKey), false)) {
        qInfo("first-run guide already shown for this user");
        return nullptr;
    }
    if (!QFile::exists(chosen)) {
        qInfo("first-run guide not shown: no %s", qUtf8Printable(chosen));
        return nullptr;
    }
    auto *guide = new GuideWindow(nullptr);
    guide->show();
    // The target goes in before load, which looks for the bubbles' controls among its children.
    guide->setTarget(target);
    guide->load(chosen);
    int placed = 0;
    for (const GuideItem &item : guide->items())
        placed += item.placementTarget ? 1 : 0;
    qInfo("first-run guide shown from %s, %d of %d bubbles at their controls", qUtf8Printable(chosen), placed,
          int(guide->items().size()));
    // Shown once: a later signal finds no manifest. A manifest the user cannot delete
    // (an installed, read-only program folder) is remembered for this user instead.
    bool kept = false;
    // Both languages go, or a start in the other language would show the guide again. The window
    // has already read its file by now.
    for (const char *name : {kChineseManifest, kEnglishManifest}) {
        const QString path = manifestPath(dir, name);
        if (QFile::exists(path) && !QFile::remove(path))
            kept = true;
    }
    if (kept)
        settings.setBool(QLatin1String(kSettingsSection), QLatin1String(kGuideShownKey), true);
    return guide;
}

InitCompletedHandler::InitCompletedHandler(std::function<QString()> languagePackName, QObject *parent)
    : QObject(parent)
    , m_languagePackName(std::move(languagePackName))
{
}

void InitCompletedHandler::onInitCompleted()
{
    // The name is asked for at the signal, not at construction, so the pack current by then
    // counts. The guide frees itself, so the result is dropped.
    showGuide(mainWindow, m_languagePackName ? m_languagePackName() : QString());
}
