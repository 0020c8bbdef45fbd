#pragma once
// The RC4 stream cipher: keyed once, then every processed byte advances the stream.

#include <QByteArray>
#include <QObject>

class RC4 : public QObject
{
public:
    // An empty key leaves the permutation as the identity.
    explicit RC4(const QByteArray &key, QObject *parent = nullptr);

    quint8 nextByte();
    // XORs every byte in place with the next keystream bytes.
    void process(QByteArray &bytes);

private:
    quint8 s_[256];
    quint8 i_ = 0;
    quint8 j_ = 0;
};
