// Calls a camera makes to the cloud: the session library's device registration and
// periodic vendor check ("_sync.vask_get_vendor"). A camera is known by its did and
// proves itself with its device token.
#include "routes_common.h"
#include "routes_device.h"

#include <QJsonDocument>
#include <httplib.h>

namespace standin {

QByteArray vaskDevicePublicHex(const QJsonObject &cam)
{
    // deviceRpc stores a registered key in lower case and toHex() writes lower case too, so both
    // sources give the same form for the signature text.
    const QString registered = cam.value("vask").toObject().value("device_public_key").toString();
    if (!registered.isEmpty())
        return registered.toLatin1();
    return base64Key(cam.value("key").toObject().value("public").toString(), 32).toHex();
}

// Both ends must assemble identical key text, so the order of the pieces, the dashes and the lower
// case of the token are all part of the result.
QByteArray vaskSign(const QString &did, const QJsonObject &vask, const QByteArray &devicePublicHex,
                    const QString &appKey)
{
    const QByteArray p2pKey = hexBytes(vask.value("p2p_key").toString());
    const QByteArray reqKey = hexBytes(vask.value("req_key").toString());
    // The result is 16 bytes long whatever the lengths of the two keys, so its hex form takes 32
    // characters of the text.
    QByteArray mixed(16, '\0');
    for (int i = 0; i < 16 && i < p2pKey.size() && i < reqKey.size(); ++i)
        mixed[i] = char(p2pKey[i] ^ reqKey[i]);
    QByteArray text = did.toLatin1();
    for (const QByteArray &piece : {vask.value("token").toString().toLower().toLatin1(), mixed.toHex(), devicePublicHex}) {
        // The 1 stands for the dash. With a 10-character did and a 160-character token the text
        // reaches 171, then 204 with the mixed key; the 64-digit device key would make 269 and is
        // skipped. Skipping one piece does not stop the loop, so a shorter later piece can still
        // be added.
        if (text.size() + 1 + piece.size() < 256)
            text += '-' + piece;
    }
    return hmacSha256(text, appKey.toLatin1()).toHex();
}

namespace {

// hexBytes alone would accept any even length, and it returns empty for bad digits, so both tests
// are needed.
bool isHex(const QString &text, int digits)
{
    return text.size() == digits && !hexBytes(text).isEmpty();
}

QJsonObject failure(int code, const char *message)
{
    return QJsonObject{{"code", code}, {"message", message}};
}

// The vendor object a device reads: its key, the transport and the transport's parameters.
QJsonObject vendorObject(const QJsonObject &vask)
{
    const int vendor = vask.value("vendor").toInt(1);
    QJsonObject params{{"p2p_id", vask.value("p2p_id").toString()}};
    const char *const cs2[] = {"license", "crc_key", "init_string"};
    if (vendor == 4) {
        for (const char *key : cs2)
            params.insert(QLatin1String(key), vask.value(QLatin1String(key)).toString());
    } else if (vask.contains("tutk_master_region")) {
        params.insert("tutk_master_region", vask.value("tutk_master_region").toString());
    }
    return QJsonObject{{"p2p_key", vask.value("p2p_key").toString()}, {"vendor", vendor}, {"vendor_params", params}};
}

// Finds the camera, then checks method, token and public key before anything is stored. The
// presence of req_key separates a registration, which changes the account, from the periodic
// check, which only compares.
QJsonObject deviceRpc(AccountStore &account, const QJsonObject &body)
{
    const QString did = body.value("did").toString();
    const QJsonObject cam = findCamera(account.snapshot(), did);
    QJsonObject vask = cam.value("vask").toObject();
    if (cam.isEmpty() || vask.isEmpty())
        return failure(-4012001, "device not found");
    if (body.value("method").toString() != QLatin1String("_sync.vask_get_vendor"))
        return failure(-32601, "method not found");
    const QJsonObject params = body.value("params").toObject();
    const QString token = params.value("token").toString();
    // An empty token is refused first, because it would compare equal to that of a camera with no
    // token stored.
    if (token.isEmpty() || token.compare(vask.value("token").toString(), Qt::CaseInsensitive) != 0)
        return failure(-3, "device token does not match");
    const QString publicKey = params.value("public_key").toString();
    if (!isHex(publicKey, 64))
        return failure(-2, "public_key must be 64 hex digits");
    if (params.contains("req_key")) {
        // Registration: from now on clients get this device's key and a sign over its request key.
        const QString reqKey = params.value("req_key").toString();
        if (!isHex(reqKey, 32))
            return failure(-2, "req_key must be 32 hex digits");
        // Stored in lower case so that the comparison in the periodic check and the signature text
        // do not depend on how the device writes its digits.
        vask.insert("device_public_key", publicKey.toLower());
        vask.insert("req_key", reqKey.toLower());
        // vask is a copy of the stored object with two members replaced, so the token, p2p_key and
        // transport settings are written back with it.
        account.updateCamera(did, QJsonObject{{"vask", vask}});
    } else if (publicKey.toLower() != vask.value("device_public_key").toString()) {
        return failure(-3, "device key does not match its registration");
    }
    return QJsonObject{{"code", 0}, {"message", "ok"}, {"result", vendorObject(vask)}};
}

} // namespace

// The route is plain, so the proof of identity is the token check inside deviceRpc. Text that does
// not parse gives a null document, which isObject() rejects along with arrays.
void registerDeviceRoutes(RouteTable &table)
{
    table.addPlain(Host::Api, "POST", "/device/rpc", [](const PlainCall &call, httplib::Response &res) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(call.request.body));
        const QJsonObject reply = doc.isObject() ? deviceRpc(call.account, doc.object())
                                                 : failure(-32700, "body is not a JSON object");
        res.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
}

} // namespace standin
