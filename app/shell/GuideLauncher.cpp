#include "GuideLauncher.h"

#include <QCoreApplication>
#include <QFile>

#include "GuideWindow.h"
#include "Startup.h"

namespace {
QString manifestPath(const char *name)
{
    return QStringLiteral("%1/%2").arg(QCoreApplication::applicationDirPath(), QLatin1String(name));
}
} // namespace

QString guideManifestPath(const QString &languagePackName)
{
    return languagePackName == QLatin1String("English") ? manifestPath("guides_en.json")
                                                         : manifestPath("guides_cn.json");
}

void showGuide(QWidget *target, const QString &languagePackName)
{
    const QString chosen = guideManifestPath(languagePackName);
    if (!QFile::exists(chosen))
        return;
    auto *guide = new GuideWindow(nullptr);
    guide->show();
    guide->setTarget(target);
    guide->load(chosen);
    for (const char *name : {"guides_cn.json", "guides_en.json"}) {
        if (QFile::exists(manifestPath(name)))
            QFile::remove(manifestPath(name));
    }
}

InitCompletedHandler::InitCompletedHandler(std::function<QString()> languagePackName)
    : m_languagePackName(std::move(languagePackName))
{
}

void InitCompletedHandler::onInitCompleted()
{
    showGuide(mainWindow, m_languagePackName ? m_languagePackName() : QString());
}
