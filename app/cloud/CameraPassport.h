#pragma once
// A camera's peer-to-peer credentials from the device pass, with the X25519 key
// exchange that gives the session's shared key. Filled by the device-pass requests
// of the cloud API and read by the camera link.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct CameraPassport {
    QString did;
    QString p2p_id;
    QString account = QStringLiteral("admin");
    QString password;
    QString signForAppData;
    QString p2p_dev_public_key;
    QByteArray secretKey;
    QByteArray publicKey;
    QByteArray sharedKey;
    // The camera sent a well-formed key that gives no session key (a low-order point).
    bool unusableCameraKey = false;
    bool hasRet = false;
    int ret = 0;

    // The request body; makes a fresh application key pair every time.
    QJsonObject toRequestJson(const QString &did, const QString &pincode);
    // Fills the record from the cloud's reply: 2 without "result", -1 for ret 0 without
    // a peer-to-peer id, otherwise the reply's ret.
    int parseReply(const QJsonObject &reply);
};

// X25519 key pair (32 bytes each).
void generateBoxKeyPair(QByteArray &publicKey, QByteArray &secretKey);
// crypto_box_beforenm of the camera's public key and our secret key: 32 bytes, zeros
// when the exchange fails, empty when either key is not 32 bytes long.
QByteArray computeSharedKey(const QByteArray &devicePublicKey, const QByteArray &secretKey);
