/*
 * Prepares a camera's device-pass request and reads the answer into the same record. toRequestJson
 * must run before parseReply on one object: it makes the key pair whose public half goes out as
 * hex, and parseReply combines the kept secret half with the camera's public key. A second request
 * replaces the pair, so a reply can only be matched with the latest request. The shared key is
 * empty, not zeros, whenever the exchange yields nothing usable.
 */
#include "cloud/CameraPassport.h"

#include "cloud/MediaCipher.h"

#include <sodium.h>

#include <QJsonValue>

void generateBoxKeyPair(QByteArray &publicKey, QByteArray &secretKey)
{
    publicKey.resize(crypto_box_PUBLICKEYBYTES);
    secretKey.resize(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                       reinterpret_cast<unsigned char *>(secretKey.data()));
}

QByteArray computeSharedKey(const QByteArray &devicePublicKey, const QByteArray &secretKey)
{
    // libsodium reads fixed lengths from the bare pointers, so both sizes are checked first; a
    // shorter array would be read past its end.
    if (devicePublicKey.size() != crypto_box_PUBLICKEYBYTES
        || secretKey.size() != crypto_box_SECRETKEYBYTES) {
        qWarning("device key exchange skipped: camera key of %d bytes, own key of %d bytes",
                 int(devicePublicKey.size()), int(secretKey.size()));
        return QByteArray();
    }
    QByteArray shared(crypto_box_BEFORENMBYTES, '\0');
    const int rc = crypto_box_beforenm(reinterpret_cast<unsigned char *>(shared.data()),
                                       reinterpret_cast<const unsigned char *>(devicePublicKey.constData()),
                                       reinterpret_cast<const unsigned char *>(secretKey.constData()));
    if (rc != 0) {
        // A low-order camera key gives an all-zero key: no key is better than a known one.
        qWarning("crypto_box_beforenm: %d", rc);
        return QByteArray();
    }
    return shared;
}

QJsonObject CameraPassport::toRequestJson(const QString &deviceId, const QString &pincode)
{
    did = deviceId;
    QJsonObject body{{"did", deviceId}};
    if (!pincode.isEmpty())
        body.insert("pincode", pincode);
    generateBoxKeyPair(publicKey, secretKey);
    body.insert("toSignAppData", QString::fromLatin1(publicKey.toHex()));
    return body;
}

int CameraPassport::parseReply(const QJsonObject &reply)
{
    // Without "result" the record is left as it was, with the values of an earlier reply still in
    // it.
    if (!reply.contains("result")) {
        qWarning("device pass reply is invalid json: no result field");
        return 2;
    }
    const QJsonObject result = reply.value("result").toObject();
    // Judged afresh for every reply: a refused key of an earlier reply must not stick.
    unusableCameraKey = false;
    // hasRet tells a reported ret of 0 from a missing one, since both leave ret at 0.
    hasRet = result.contains("ret");
    ret = hasRet ? result.value("ret").toInt() : 0;
    signForAppData = result.value("signForAppData").toString();
    p2p_id = result.value("p2p_id").toString();
    password = result.value("password").toString();
    account = QStringLiteral("admin");
    if (result.contains("p2p_dev_public_key"))
        p2p_dev_public_key = result.value("p2p_dev_public_key").toString();
    // The exchange runs only for a reply that carries signForAppData; otherwise sharedKey keeps
    // its former value.
    if (!signForAppData.isEmpty()) {
        QByteArray deviceKey;
        if (!MediaCipher::decodeHex(p2p_dev_public_key, deviceKey))
            qWarning("camera public key is not hexadecimal text");
        sharedKey = computeSharedKey(deviceKey, secretKey);
        // The length test separates a full-length key that was refused from a missing or malformed
        // one, which leaves the flag false and lets ret decide the result.
        unusableCameraKey = sharedKey.isEmpty() && deviceKey.size() == crypto_box_PUBLICKEYBYTES;
        if (unusableCameraKey)
            return 2;
    }
    // Success needs an id to connect to: ret 0 with an empty p2p_id gives -1, while ret 5 is
    // returned as 5 with or without an id.
    if (ret == 0 && p2p_id.isEmpty())
        return -1;
    return ret;
}
