#pragma once
// Signing and encryption of the partner cloud's requests, and decryption of their
// replies. One object serves one request at a time: it keeps the nonce that the
// reply's key is derived from.

#include <QByteArray>
#include <QMap>
#include <QString>

class CloudCrypto
{
public:
    CloudCrypto();

    // The form text (UTF-8) of a request: "data", "rc4_hash__", "signature" and
    // "_nonce", percent-encoded and joined with "&". `body` is the compact JSON of
    // the request, `path` has no host, `method` is "POST" or "GET".
    QByteArray encryptRequest(const QByteArray &body, const QString &path, const QString &method);
    // The same with a given nonce (base64) instead of a fresh one.
    QByteArray encryptRequest(const QByteArray &body, const QString &path, const QString &method,
                              const QString &nonce);
    // The reply body decrypted under the key of the last request signed here.
    QByteArray decryptResponse(const QByteArray &body) const;

    // Base64 SHA-1 over METHOD&path&key=value...&signedNonce, keys ascending.
    static QString makeSignature(const QString &method, const QString &path,
                                 const QMap<QString, QString> &params, const QString &signedNonce);
    // Base64 SHA-256 over the decoded ssecurity and the decoded nonce.
    static QString makeSignedNonce(const QString &ssecurity, const QString &nonce);

    // Downloaded event media (CloudCryptoMedia.cpp): AES-128-CBC for thumbnails and clip
    // segments, the sub-brand's cipher for its media. Empty and ok false on any failure.
    static QByteArray decryptMedia(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                   bool *ok = nullptr);
    static QByteArray decryptMediaPellum(const QByteArray &data, const QByteArray &key,
                                         const QByteArray &iv, bool *ok = nullptr);

    const QString &nonce() const { return nonce_; }

private:
    QString nonce_;
};

// A fresh request nonce: eight random bytes (each 0..127) and the minute count
// since the epoch (big-endian 32 bits), as 16 characters of base64.
QString makeNonce();
// Milliseconds since the epoch.
qint64 localNowMs();
