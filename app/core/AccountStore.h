#pragma once
// The signed-in account: six process-wide values that the sign-in fills and the
// cloud code reads, and the account entry in the system's credential store.
//
// The entry "account" under the service "quenta.camera" holds the UTF-8 bytes of
// an indented JSON object {"name", "pass_token", "uid", "user_icon" (base64)}.
// Secrets (pass token, service token, ssecurity) never go to the log.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Any thread: each value is read and set under one lock and handed out as a copy.
QString userId();
QString passToken();
QString serviceToken();
QString ssecurity();     // base64, as the account service gives it
QString userName();
QByteArray userIcon();   // the icon image file's bytes

void setUserId(const QString &value);
void setPassToken(const QString &value);
void setServiceToken(const QString &value);
void setSsecurity(const QString &value);
void setUserName(const QString &value);
void setUserIcon(const QByteArray &value);

// Writes the entry "account" from the current values.
bool saveAccount();
// Reads the entry "account". All four members must be present texts; otherwise
// false and no value changes. The icon's base64 is decoded leniently.
bool loadAccount();

// True and the text when the object has the key with a JSON string value;
// false and `out` unchanged otherwise.
bool jsonStringValue(const QJsonObject &object, const QString &key, QString &out);

// One synchronous credential-store operation each, for the service "quenta.camera".
QByteArray keychainReadBytes(const QString &key);
QJsonObject keychainReadJson(const QString &key);
bool keychainWriteBytes(const QString &key, const QByteArray &bytes);
bool keychainWriteJson(const QString &key, const QJsonObject &object);
// Deleting an entry that does not exist succeeds.
bool keychainDelete(const QString &key);
