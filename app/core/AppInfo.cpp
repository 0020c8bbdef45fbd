/*
 * Settings are held in memory as one JSON object, which load fills from the file and save writes
 * back whole. The typed getters share lookup for finding a value and then convert it, each with
 * its own default. The typed setters go through setValue and save at once, so a caller with
 * several changes can use setValue and finish with a single save.
 */
#include "core/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/AppPaths.h"
#include "core/Utility.h"

AppInfo &AppInfo::instance()
{
    static AppInfo store(appInfoFilePath(), legacyAppInfoFilePath());
    // Runs on every call, but m_loaded makes each call after the first return at once.
    store.load();
    return store;
}

AppInfo::AppInfo(const QString &filePath, const QString &legacyFilePath)
    : m_filePath(filePath)
    , m_legacyFilePath(legacyFilePath)
{
}

void AppInfo::load()
{
    if (m_loaded)
        return;
    // Set before the reading, so a failed read is not tried again. A second read would also drop
    // values set by setValue and not yet saved.
    m_loaded = true;
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    // The old settings are taken over only while no new file exists, so they never replace newer
    // ones. The old file stays in place, and an empty legacy path turns this off.
    if (!QFile::exists(m_filePath) && !m_legacyFilePath.isEmpty() && QFile::exists(m_legacyFilePath))
        QFile::copy(m_legacyFilePath, m_filePath);
    m_document = QJsonDocument::fromJson(readFileBytes(m_filePath));
    // Anything but an object (absent, empty, broken, an array) starts an
    // empty store; the next save replaces the bad file.
    m_root = m_document.isObject() ? m_document.object() : QJsonObject();
}

QJsonValue AppInfo::lookup(const QString &section, const QString &key, bool &found) const
{
    QString sectionName = section;
    QString keyName = key;
    // With an empty section the key moves into its place: lookup("", "language") searches the root
    // for "language" and returns that value whole.
    if (sectionName.isEmpty()) {
        sectionName = keyName;
        keyName.clear();
    }
    found = false;
    const auto it = m_root.constFind(sectionName);
    if (it == m_root.constEnd())
        return QJsonValue();
    if (keyName.isEmpty()) {
        found = true;
        return it.value();
    }
    // A section that is not an object converts to an empty one, so its keys count as missing.
    const QJsonObject object = it.value().toObject();
    const auto member = object.constFind(keyName);
    if (member == object.constEnd())
        return QJsonValue();
    found = true;
    return member.value();
}

QString AppInfo::getString(const QString &section, const QString &key, const QString &defaultValue) const
{
    bool found = false;
    const QJsonValue value = lookup(section, key, found);
    return found ? value.toString() : defaultValue;
}

bool AppInfo::getBool(const QString &section, const QString &key, bool defaultValue) const
{
    bool found = false;
    const QJsonValue value = lookup(section, key, found);
    return found ? value.toBool(defaultValue) : defaultValue;
}

int AppInfo::getInt(const QString &section, const QString &key, int defaultValue) const
{
    bool found = false;
    const QJsonValue value = lookup(section, key, found);
    // A number with a fraction, such as 2.5, also gives the default.
    return found ? value.toInt(defaultValue) : defaultValue;
}

void AppInfo::setValue(const QString &section, const QString &key, const QJsonValue &value)
{
    const QJsonValue current = m_root.value(section);
    // The object is a copy, so it has to be inserted into the root again after the change. A plain
    // value stored under the section's name is replaced by an object.
    QJsonObject object = current.isObject() ? current.toObject() : QJsonObject();
    object.insert(key, value);
    m_root.insert(section, object);
}

void AppInfo::setString(const QString &section, const QString &key, const QString &value)
{
    setValue(section, key, QJsonValue(value));
    save();
}

void AppInfo::setInt(const QString &section, const QString &key, int value)
{
    setValue(section, key, QJsonValue(value));
    save();
}

void AppInfo::setBool(const QString &section, const QString &key, bool value)
{
    setValue(section, key, QJsonValue(value));
    save();
}

bool AppInfo::save()
{
    // Written beside the old file and renamed over it: a crash while saving
    // leaves either the old or the new settings, never a cut-off file.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("cannot open appinfo:%s", qPrintable(file.errorString()));
        return false;
    }
    // The sections of the signed-in user are the user's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result needs no check here: QSaveFile remembers a write error, and commit then fails and
    // leaves the old file.
    file.write(QJsonDocument(m_root).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qWarning("cannot open appinfo:%s", qPrintable(file.errorString()));
        return false;
    }
    return true;
}
