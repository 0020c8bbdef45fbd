#pragma once
// The session library's device role in the stand-in: what a camera registered, and the
// device signature both ends of a session agree on.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace standin {

// The camera's public key as hex: the one it registered, else the fixture's key.
QByteArray vaskDevicePublicHex(const QJsonObject &cam);
// HMAC-SHA256 over the application key text, keyed with
// did-token-(p2p_key XOR req_key)-device key; a piece that would not fit in 255
// characters is left out, as the device leaves it out.
QByteArray vaskSign(const QString &did, const QJsonObject &vask, const QByteArray &devicePublicHex,
                    const QString &appKey);

} // namespace standin
