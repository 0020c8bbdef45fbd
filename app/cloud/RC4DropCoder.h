#pragma once
// RC4 keyed from a base64 key text with the first 1024 keystream bytes dropped.
// One coder's stream runs on across its calls.

#include <QByteArray>
#include <QObject>
#include <QString>

class RC4;

class RC4DropCoder : public QObject
{
public:
    explicit RC4DropCoder(const QString &keyBase64, QObject *parent = nullptr);

    // UTF-8 of the value XORed with the stream, as padded standard base64.
    QString encrypt(const QString &value);
    // The data base64-decoded (leniently), then XORed with the stream.
    QByteArray decrypt(const QByteArray &data);

private:
    const int dropCount_ = 1024;
    QByteArray dropBuffer_;
    RC4 *rc4_ = nullptr;
};
