/*
 * Turns a JSON body into a signed, encrypted form and decrypts the matching reply. Session secret
 * and nonce are hashed into a signed nonce, which serves both as the RC4 key and as the last part
 * of each signature. encryptRequest stores its nonce in the object, and decryptResponse derives
 * the key from it again, so a reply has to be decrypted before the next request is encrypted.
 */
#include "cloud/CloudCrypto.h"

#include "core/AccountStore.h"
#include "cloud/RC4DropCoder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <sodium.h>

#include <mutex>

namespace {

// The process's only libsodium initialisation; the camera link relies on it.
void initSodium()
{
    // call_once makes concurrent callers wait until the set-up has finished. sodium_init gives 1
    // when the library is already initialised, so only a negative value is a failure.
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a working generator every nonce and key would be unsafe: say so loudly.
        if (sodium_init() < 0)
            qCritical("libsodium could not be initialised; cloud nonces and camera keys are unavailable");
    });
}

} // namespace

CloudCrypto::CloudCrypto()
{
    initSodium();
}

qint64 localNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString makeNonce()
{
    // Random bytes from libsodium: two nonces of one millisecond (or two threads)
    // must never share a keystream.
    initSodium();   // the generator must be set up before its first use on any thread
    unsigned char bytes[12];
    randombytes_buf(bytes, 8);
    for (int n = 0; n < 8; ++n)
        bytes[n] &= 0x7f;
    // Minute 28333334, for example, is stored as the bytes 01 B0 55 16. Twelve bytes in total make
    // exactly 16 base64 characters without padding.
    const quint32 minutes = static_cast<quint32>(localNowMs() / 60000);
    bytes[8] = static_cast<unsigned char>(minutes >> 24);
    bytes[9] = static_cast<unsigned char>(minutes >> 16);
    bytes[10] = static_cast<unsigned char>(minutes >> 8);
    bytes[11] = static_cast<unsigned char>(minutes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 12).toBase64());
}

QString CloudCrypto::makeSignedNonce(const QString &ssecurity, const QString &nonce)
{
    // The decoded bytes are hashed, secret first; swapping the two or hashing the base64 texts
    // would give another key.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::fromBase64(ssecurity.toLatin1()));
    hash.addData(QByteArray::fromBase64(nonce.toLatin1()));
    return QString::fromLatin1(hash.result().toBase64());
}

QString CloudCrypto::makeSignature(const QString &method, const QString &path,
                                   const QMap<QString, QString> &params, const QString &signedNonce)
{
    // POST, "/a", data=x and signed nonce N are hashed as "POST&/a&data=x&N". QMap iterates in
    // ascending key order, which fixes the order of the parameters.
    QStringList parts{method.toUpper(), path};
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    parts << signedNonce;
    const QByteArray digest =
        QCryptographicHash::hash(parts.join(QLatin1Char('&')).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toBase64());
}

QByteArray CloudCrypto::encryptRequest(const QByteArray &body, const QString &path, const QString &method)
{
    return encryptRequest(body, path, method, makeNonce());
}

QByteArray CloudCrypto::encryptRequest(const QByteArray &body, const QString &path, const QString &method,
                                       const QString &nonce)
{
    QMap<QString, QString> params{{QStringLiteral("data"), QString::fromUtf8(body)}};
    const QString signedNonce = makeSignedNonce(ssecurity(), nonce);
    RC4DropCoder coder(signedNonce);
    // This inner hash covers the plain text: params holds only "data" when the signature is
    // computed. The later "signature" covers the encrypted values, "rc4_hash__" included.
    params.insert(QStringLiteral("rc4_hash__"), makeSignature(method, path, params, signedNonce));

    // One coder for both values, in key order: "rc4_hash__" continues the stream of "data".
    QMap<QString, QString> encrypted;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        encrypted.insert(it.key(), coder.encrypt(it.value()));

    QList<QPair<QString, QString>> outgoing;
    for (auto it = encrypted.constBegin(); it != encrypted.constEnd(); ++it)
        outgoing.append({it.key(), it.value()});
    outgoing.append({QStringLiteral("signature"), makeSignature(method, path, encrypted, signedNonce)});
    // The nonce travels unencrypted because the receiver needs it to derive the key.
    outgoing.append({QStringLiteral("_nonce"), nonce});

    QByteArray form;
    for (const auto &item : outgoing) {
        if (!form.isEmpty())
            form += '&';
        // Base64 text can hold "+", "/" and "=", which have a meaning of their own in a form, so
        // the values are percent-encoded.
        form += item.first.toUtf8() + '=' + QUrl::toPercentEncoding(item.second);
    }
    nonce_ = nonce;
    return form;
}

QByteArray CloudCrypto::decryptResponse(const QByteArray &body) const
{
    // The reply gets a new coder under the request's key rather than a continuation of the
    // request's stream.
    RC4DropCoder coder(makeSignedNonce(ssecurity(), nonce_));
    return coder.decrypt(body);
}
