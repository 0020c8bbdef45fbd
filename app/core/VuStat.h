#pragma once
// Usage statistics: one event per call (a counted action or an error property),
// encrypted with a key derived from this machine's network address and sent as the
// signed query of one GET to the statistics collector. Nothing is queued or retried;
// a report that fails is logged and forgotten, and no report ever waits.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

class VuStat : public QObject
{
    Q_OBJECT
public:
    // How long an upload may wait for the collector before it is aborted, and the
    // largest reply read from it (it answers with a few bytes).
    static constexpr int kUploadTimeoutMs = 10000;
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;
    // Tests shorten the time limit; 0 or less restores kUploadTimeoutMs.
    static void setUploadTimeoutMs(int milliseconds);

    static void reportAction(const QString &name);
    static void reportError(const QString &name, int value);
    static void setAppVersion(const QString &version);

    // Builds, signs and sends the request for the hexadecimal encrypted document.
    static void upload(const QString &statValue);

    // Hexadecimal of the first running, non-loop-back interface's hardware address
    // text, or "mac_not_found"; computed once.
    static QString macAddress();
    // The event key: 16 upper-case hexadecimal digits; computed once.
    static QString deviceId();
    // Adds "sign" over the other parameters in key order and the salt.
    static void sign(QMap<QString, QString> &params);
    static QString appId();
    static QString appKey();

    // The event document of one report, as indented JSON (UTF-8).
    static QByteArray eventDocument(const QString &key, const QString &type, int value, qint64 nowMs);
    // Encrypts the document with the key and uploads it; false (and nothing sent)
    // when the encryption fails.
    static bool encryptAndUpload(const QByteArray &document, const QByteArray &key);

public slots:
    void onPostFinished();

private:
    explicit VuStat(QObject *parent) : QObject(parent) {}
};

// AES-128-ECB with PKCS#7 padding under a 16-byte key: the next multiple of 16 above
// the data length. Empty (and a warning) when the key is not 16 bytes or the cipher fails.
QByteArray evpEncrypt(const QByteArray &data, const QByteArray &key);
