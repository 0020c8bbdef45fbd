#pragma once
// Small helpers shared by the API and media route families of the stand-in.
#include "routes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace standin {

// The camera with this did in an account snapshot; empty when unknown.
QJsonObject findCamera(const QJsonObject &doc, const QString &did);
// The fixture's clip of a file id; empty when unknown.
QJsonObject findClip(const QJsonObject &doc, const QString &fileId);
// Strict hexadecimal text to bytes; empty on any bad digit or odd length.
QByteArray hexBytes(const QString &hex);
// Standard base64 of exactly `size` bytes, else empty.
QByteArray base64Key(const QString &text, int size);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
// crypto_box_beforenm(public, secret); empty when it fails.
QByteArray boxBeforenm(const QByteArray &publicKey, const QByteArray &secretKey);
// Encryption with padding under EVP; the cipher name as OpenSSL knows it.
QByteArray evpEncrypt(const char *cipher, const QByteArray &plain, const QByteArray &key,
                      const QByteArray &iv);
// A generated media file of the stand-in (segments, thumbnail); empty when absent.
QByteArray mediaFile(const QString &name);

SignedReply jsonOk(const QJsonObject &object);

} // namespace standin
