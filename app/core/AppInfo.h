#pragma once
// The per-user settings: one JSON document of sections holding key/value
// pairs, read once and written back whole after every change.

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class AppInfo
{
public:
    // The program's store on the per-user settings file; loaded at first use.
    static AppInfo &instance();

    // A store on any file (the program uses instance()); call load() once.
    AppInfo(const QString &filePath, const QString &legacyFilePath);
    void load();

    // An empty section name reads the key as a top-level value. A missing
    // section or key gives the default; a value of another type gives the
    // default too, except that getString gives an empty text.
    QString getString(const QString &section, const QString &key, const QString &defaultValue = QString()) const;
    bool getBool(const QString &section, const QString &key, bool defaultValue = false) const;
    int getInt(const QString &section, const QString &key, int defaultValue = 0) const;

    // Set the value and save the whole file at once.
    void setString(const QString &section, const QString &key, const QString &value);
    void setInt(const QString &section, const QString &key, int value);
    void setBool(const QString &section, const QString &key, bool value);

    // Sets without saving.
    void setValue(const QString &section, const QString &key, const QJsonValue &value);
    // Replaces the file with the whole document; false (and a warning) when
    // it cannot be written, in which case the old file stays as it was.
    bool save();

    QString filePath() const { return m_filePath; }

private:
    QJsonValue lookup(const QString &section, const QString &key, bool &found) const;

    QString m_filePath;
    QString m_legacyFilePath;
    QJsonDocument m_document;
    QJsonObject m_root;
    bool m_loaded = false;
};
