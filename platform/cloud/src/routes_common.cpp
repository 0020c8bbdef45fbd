/*
 * Looks up cameras and clips in account snapshots, decodes keys, wraps the OpenSSL and libsodium
 * primitives, and builds server addresses for the route handlers. Lookups and decoders report
 * failure with an empty object or array, which callers test or pass on to the next helper. The
 * port table is the one piece of mutable state here: setServerPorts has to fill it before
 * serverBaseUrl can give usable addresses.
 */
#include "routes_common.h"

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <cstdlib>

namespace standin {

namespace {
// Held by setServerPorts and serverBaseUrl for the whole of their access to g_ports, so a reader
// never sees a table halfway through replacement.
QMutex g_portsMutex;
QJsonObject g_ports;

// The first match wins. An entry without the key reads as empty text and would match an empty
// value, which is why findCamera and findClip turn away empty ids first.
QJsonObject findBy(const QJsonObject &doc, const char *list, const char *key, const QString &value)
{
    for (const QJsonValue &v : doc.value(QLatin1String(list)).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String(key)).toString() == value)
            return o;
    }
    return QJsonObject();
}
} // namespace

void setServerPorts(const QJsonObject &ports)
{
    QMutexLocker lock(&g_portsMutex);
    g_ports = ports;
}

// The port is stored under the host's name; a host missing from the table gives port 0.
QString serverBaseUrl(Host host)
{
    QMutexLocker lock(&g_portsMutex);
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(g_ports.value("scheme").toString(QStringLiteral("http")))
        .arg(g_ports.value(QLatin1String(hostName(host))).toInt());
}

QJsonObject findCamera(const QJsonObject &doc, const QString &did)
{
    return did.isEmpty() ? QJsonObject() : findBy(doc, "cameras", "did", did);
}

QJsonObject findClip(const QJsonObject &doc, const QString &fileId)
{
    return fileId.isEmpty() ? QJsonObject() : findBy(doc, "clips", "fileId", fileId);
}

QByteArray hexBytes(const QString &hex)
{
    if (hex.size() % 2 != 0)
        return QByteArray();
    // QByteArray::fromHex skips characters that are not hex digits, so bad text would decode to
    // shorter bytes without this check.
    for (const QChar c : hex)
        if (!isxdigit(c.toLatin1()))
            return QByteArray();
    return QByteArray::fromHex(hex.toLatin1());
}

QByteArray base64Key(const QString &text, int size)
{
    const auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return r && r.decoded.size() == size ? r.decoded : QByteArray();
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.constData(), key.size(),
         reinterpret_cast<const unsigned char *>(message.constData()), message.size(), out, &len);
    return QByteArray(reinterpret_cast<char *>(out), int(len));
}

QByteArray boxBeforenm(const QByteArray &publicKey, const QByteArray &secretKey)
{
    // sodium_init() returns 1 when the library is already initialised, so only a negative value
    // means failure. The static makes the call happen once.
    static const bool ready = sodium_init() >= 0;
    // libsodium gets bare pointers and reads 32 bytes from each, so the lengths must be checked
    // before the call.
    if (!ready || publicKey.size() != 32 || secretKey.size() != 32)
        return QByteArray();
    QByteArray k(32, '\0');
    if (crypto_box_beforenm(reinterpret_cast<unsigned char *>(k.data()),
                            reinterpret_cast<const unsigned char *>(publicKey.constData()),
                            reinterpret_cast<const unsigned char *>(secretKey.constData()))
        != 0)
        return QByteArray();
    return k;
}

QByteArray evpEncrypt(const char *cipherName, const QByteArray &plain, const QByteArray &key,
                      const QByteArray &iv)
{
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, cipherName, nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out;
    // OpenSSL reads as many key and IV bytes as the cipher needs without knowing the array sizes.
    // Longer input passes, and only its leading bytes are used.
    if (cipher && ctx && key.size() >= EVP_CIPHER_get_key_length(cipher)
        && iv.size() >= EVP_CIPHER_get_iv_length(cipher)
        && EVP_EncryptInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char *>(key.constData()),
                               reinterpret_cast<const unsigned char *>(iv.constData()), nullptr)
            == 1) {
        // Padding adds between one byte and a full block: 16 plain bytes under AES become 32. The
        // array gets the largest possible size first and is cut to the written length afterwards.
        out.resize(plain.size() + EVP_CIPHER_get_block_size(cipher));
        int a = 0, b = 0;
        if (EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &a,
                              reinterpret_cast<const unsigned char *>(plain.constData()), plain.size())
                == 1
            && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + a, &b) == 1)
            out.truncate(a + b);
        else
            out.clear();
    }
    // Both free functions accept null, so this point serves the failed fetch and allocation as
    // well.
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

// The environment variable takes precedence over the built-in directory; unset and empty are
// treated alike.
QByteArray mediaFile(const QString &name)
{
    const QByteArray env = qgetenv("KVO_STANDIN_MEDIA_DIR");
    const QString dir = env.isEmpty() ? QStringLiteral(KVO_STANDIN_MEDIA_DIR) : QString::fromLocal8Bit(env);
    QFile f(dir + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

SignedReply jsonOk(const QJsonObject &object)
{
    return SignedReply{200, object};
}

} // namespace standin
