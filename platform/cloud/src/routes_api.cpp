// API host routes: rooms, camera list, device passes, the session library's vendor
// call, the device RPC of the three command families and the sub-brand event service.
#include "routes_common.h"
#include "routes_device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace standin {

namespace {

// Wraps a handler's result in the envelope that the room, list, pass, vendor and sub-brand replies
// share. Code 0 marks success; failure() builds the counterpart, which has no result member, so a
// client has to test code before it reads result.
QJsonObject ok(const QJsonValue &result)
{
    return QJsonObject{{"code", 0}, {"message", "ok"}, {"result", result}};
}

// Refusals built here still go out through jsonOk with HTTP status 200. The negative code is the
// only sign of the error, so it must stay nonzero.
QJsonObject failure(int code, const char *message)
{
    return QJsonObject{{"code", code}, {"message", message}};
}

// An account without a rooms member yields an empty array rather than an error, because toArray()
// turns a missing value into an empty list.
SignedReply roomList(const SignedCall &call)
{
    return jsonOk(ok(call.account.snapshot().value("rooms").toArray()));
}

// Builds each entry from a chosen set of members instead of passing the stored camera through. The
// stored object also holds the pin, the password and the key pair, so a new member has to be added
// here by name to reach the client. The whole list goes out as one page, which is why has_more is
// fixed to false.
SignedReply deviceList(const SignedCall &call)
{
    QJsonArray list;
    for (const QJsonValue &v : call.account.snapshot().value("cameras").toArray()) {
        const QJsonObject c = v.toObject();
        // The pin itself stays out of the reply: isSetPincode is 0 for an empty or missing pin and
        // 1 otherwise, which tells the client whether devicePass will ask for one.
        list.append(QJsonObject{
            {"did", c.value("did")},
            {"name", c.value("name")},
            {"model", c.value("model")},
            {"isOnline", c.value("isOnline").toBool()},
            {"ssid", c.value("ssid")},
            {"extra", QJsonObject{{"isSetPincode", c.value("pin").toString().isEmpty() ? 0 : 1},
                                  {"fw_version", c.value("fw_version")}}},
            {"shareFlag", c.value("shareFlag").toInt()},
            {"adminFlag", c.value("adminFlag").toInt()},
            {"permitLevel", c.value("permitLevel").toInt()},
            {"owner", c.value("owner")},
        });
    }
    return jsonOk(ok(QJsonObject{{"list", list}, {"has_more", false}}));
}

// Lower case matters because the text itself, not the 32 bytes it encodes, is the message that
// devicePass and vaskSign run through HMAC. The same key written with upper-case digits would give
// another signature.
bool isAppKeyHex(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{64}$"));
    return re.match(text).hasMatch();
}

// Keeps the last key agreements so tests can compare both ends of the exchange.
void recordAgreement(AccountStore &account, const char *kind, const QString &did,
                     const QString &appKey, const QByteArray &shared)
{
    // The list is read, extended and written back inside one update callback, so the append works
    // on the document that the store hands in and not on an earlier snapshot.
    account.update([&](QJsonObject &doc) {
        QJsonArray list = doc.value("keyAgreements").toArray();
        list.append(QJsonObject{{"kind", kind}, {"did", did}, {"appPublicKey", appKey},
                                {"sharedKey", QString::fromLatin1(shared.toHex())}});
        // Keeps the newest 50 entries: appending to a full list makes 51, and the one at the
        // front, the oldest, is dropped.
        while (list.size() > 50)
            list.removeFirst();
        // toArray() returned a copy, so the changed list has to be inserted again or the append
        // would be lost.
        doc.insert("keyAgreements", list);
    });
}

// Checks run in the order camera, application key, pin, key agreement, and the first failure
// decides the reply. An agreement is recorded only after all four have passed.
SignedReply devicePass(const SignedCall &call)
{
    const QString did = call.body.value("did").toString();
    const QJsonObject cam = findCamera(call.account.snapshot(), did);
    if (cam.isEmpty())
        return jsonOk(failure(-6, "device not found"));
    const QString appKey = call.body.value("toSignAppData").toString();
    if (!isAppKeyHex(appKey))
        return jsonOk(failure(-2, "toSignAppData must be 64 lower-case hex digits"));
    const QString pin = cam.value("pin").toString();
    // A camera without a pin accepts any pincode, including none. A wrong one is answered inside a
    // successful envelope, with outer code 0 and inner ret 3, so the client must look at both
    // levels.
    if (!pin.isEmpty() && call.body.value("pincode").toString() != pin)
        // Refused as both device-pass variants read it: a ret and no peer-to-peer id.
        return jsonOk(ok(QJsonObject{{"ret", 3}, {"p2p_id", ""}, {"password", ""}}));
    const QJsonObject key = cam.value("key").toObject();
    const QByteArray secret = base64Key(key.value("secret").toString(), 32);
    const QByteArray pub = base64Key(key.value("public").toString(), 32);
    // base64Key returns an empty array for a secret that is malformed or not 32 bytes long, and
    // boxBeforenm then returns empty too. The single test below therefore covers a bad fixture key
    // as well as a failed agreement.
    const QByteArray shared = boxBeforenm(hexBytes(appKey), secret);
    if (shared.isEmpty())
        return jsonOk(failure(-3, "key agreement failed"));
    recordAgreement(call.account, "devicepass", did, appKey, shared);
    // Keyed with the raw 32 secret bytes over the 64-character key text. The client receives the
    // 32-byte digest as 64 hex digits.
    const QByteArray sign = hmacSha256(secret, appKey.toLatin1()).toHex();
    // p2p_id falls back to the did in upper case when the camera has no such string, so a did of
    // "ab12" becomes "AB12". The password has no fallback and is empty when missing.
    return jsonOk(ok(QJsonObject{
        {"ret", 0},
        {"p2p_id", cam.value("p2p_id").toString(did.toUpper())},
        {"password", cam.value("password").toString()},
        {"signForAppData", QString::fromLatin1(sign)},
        {"p2p_dev_public_key", QString::fromLatin1(pub.toHex())},
    }));
}

// The vendor reply the session library reads: the camera's public key, the device
// signature over the application key, and the transport with its parameters.
SignedReply vaskVendor(const SignedCall &call)
{
    const QString did = call.body.value("did").toString();
    const QJsonObject cam = findCamera(call.account.snapshot(), did);
    const QJsonObject vask = cam.value("vask").toObject();
    // findCamera gives an empty object for an unknown did, and a known camera may lack the vask
    // member. Both cases get the same code, as they do for the device's own call in
    // routes_device.cpp.
    if (cam.isEmpty() || vask.isEmpty())
        return jsonOk(failure(-4012001, "device not found"));
    const QString appKey = call.body.value("app_pubkey").toString();
    if (!isAppKeyHex(appKey))
        return jsonOk(failure(-2, "app_pubkey must be 64 lower-case hex digits"));
    const QJsonObject key = cam.value("key").toObject();
    const QByteArray secret = base64Key(key.value("secret").toString(), 32);
    // A camera that registered signs with its own key pair; the fixture's key otherwise.
    const QByteArray pubHex = vaskDevicePublicHex(cam);
    // The signature key is built from pubHex among other pieces, so the public key signed with has
    // to be the very one returned below.
    const QByteArray sign = vaskSign(did, vask, pubHex, appKey);
    // The shared key can be computed only while the fixture's key pair is in use. Once a device
    // has registered its own public key, the fixture's secret no longer belongs to the key handed
    // out, and a recorded value would not match the client's.
    if (!vask.contains("device_public_key"))
        recordAgreement(call.account, "vask", did, appKey, boxBeforenm(hexBytes(appKey), secret));
    // A camera that names no vendor counts as vendor 1, here and in vendorObject, so both ends of
    // a session are told the same transport.
    const int vendor = vask.value("vendor").toInt(1);
    QJsonObject params{{"p2p_id", vask.value("p2p_id").toString()}};
    if (vendor == 4) {
        // Copies just the members the camera has, so an absent one stays absent in the reply.
        // vendorObject in routes_device.cpp instead sends all three to the device, with empty text
        // for a missing one.
        for (const char *key : {"init_string", "license", "crc_key"})
            if (vask.contains(QLatin1String(key)))
                params.insert(QLatin1String(key), vask.value(QLatin1String(key)).toString());
    } else if (vask.contains("tutk_master_region")) {
        params.insert("tutk_master_region", vask.value("tutk_master_region").toString());
    }
    return jsonOk(ok(QJsonObject{
        {"public_key", QString::fromLatin1(pubHex)},
        {"sign", QString::fromLatin1(sign)},
        {"params", QJsonObject{{"vendor", vendor}, {"vendor_params", params}}},
    }));
}

// The families differ in method names, parameter layout and reply shape, but all of them read and
// write the same stored power value.
enum class Family { V1, V2, Hub };

// Any model not named here, including an empty one, is handled as V1, so a new model of another
// family must be added to one of the tests.
Family familyOf(const QString &model)
{
    if (model == QLatin1String("vantrel.gateway.hub9"))
        return Family::Hub;
    if (model == QLatin1String("vantrel.camera.t3") || model == QLatin1String("vantrel.camera.dome2a"))
        return Family::V2;
    return Family::V1;
}

// The stored value is 1 for on and 2 for off or asleep, and readers take a missing value as 1.
// Each family translates its own wire values to this pair before calling.
void setPower(AccountStore &account, const QString &did, int power)
{
    account.updateCamera(did, QJsonObject{{"power", power}});
}

// params is read by position. QJsonArray::at() past the end gives an undefined value whose text is
// empty, so set_power without an argument ends in code -5 rather than reading out of bounds.
QJsonObject rpcV1(const SignedCall &call, const QJsonObject &cam, const QJsonValue &id,
                  const QString &method, const QJsonArray &params)
{
    const int power = cam.value("power").toInt(1);
    if (method == QLatin1String("set_power")) {
        const QString p = params.at(0).toString();
        if (p != QLatin1String("on") && p != QLatin1String("off"))
            return QJsonObject{{"code", -5}, {"id", id}, {"message", "bad power value"}};
        setPower(call.account, cam.value("did").toString(), p == QLatin1String("on") ? 1 : 2);
        return QJsonObject{{"code", 0}, {"id", id}, {"message", "ok"}, {"result", QJsonArray{"ok"}}};
    }
    if (method == QLatin1String("get_prop")) {
        const QJsonObject props = cam.value("props").toObject();
        // A property missing from props, or stored as something other than a string, reads as the
        // given default.
        auto prop = [&](const char *name, const char *def) {
            return props.value(QLatin1String(name)).toString(QLatin1String(def));
        };
        // The positions here must match those of names below, since a value is found by the index
        // of its name. Power does not come from props but from the stored power value, so get_prop
        // reflects an earlier set_power.
        const QJsonArray result{prop("light", "on"),         prop("motion_record", "on"),
                                prop("flip", "off"),         prop("watermark", "on"),
                                prop("sdcard_status", "0"),  power == 2 ? "off" : "on",
                                prop("wdr", "off"),          prop("night_mode", "0"),
                                prop("max_client", "0")};
        QJsonArray picked;
        for (const QJsonValue &name : params) {
            static const char *const names[] = {"light", "motion_record", "flip", "watermark", "sdcard_status",
                                                "power", "wdr", "night_mode", "max_client"};
            // Values follow the order of the request, not of the table: ["power","light"] on a
            // camera with power 2 and no stored light gives ["off","on"]. An unknown name adds
            // nothing, which makes the result shorter than the request, and a repeated name is
            // answered twice.
            for (int i = 0; i < 9; ++i)
                if (name.toString() == QLatin1String(names[i]))
                    picked.append(result.at(i));
        }
        return QJsonObject{{"code", 0}, {"id", id}, {"message", "ok"}, {"result", picked}};
    }
    return QJsonObject{{"code", -32601}, {"id", id}, {"message", "method not found"}};
}

// Maps "normal" to stored power 1 and "sleep" to 2, and get_devicestatus maps them back.
// Successful replies carry no message member, unlike those of rpcV1.
QJsonObject rpcV2(const SignedCall &call, const QJsonObject &cam, const QJsonValue &id,
                  const QString &method, const QJsonArray &params)
{
    if (method == QLatin1String("set_sysstatus")) {
        const QString s = params.at(0).toString();
        if (s != QLatin1String("normal") && s != QLatin1String("sleep"))
            return QJsonObject{{"code", -5}, {"id", id}, {"message", "bad status"}};
        setPower(call.account, cam.value("did").toString(), s == QLatin1String("normal") ? 1 : 2);
        return QJsonObject{{"code", 0}, {"id", id}, {"result", QJsonArray{"ok"}}};
    }
    if (method == QLatin1String("get_devicestatus")) {
        const bool asleep = cam.value("power").toInt(1) == 2;
        return QJsonObject{{"code", 0}, {"id", id},
                           {"result", QJsonArray{QJsonObject{{"sysstatus", asleep ? "sleep" : "normal"}}}}};
    }
    return QJsonObject{{"code", -32601}, {"id", id}, {"message", "method not found"}};
}

// The hub is addressed by the camera's own did and lists that one camera as its child. On the wire
// power is 0 or 1, so stored 2 is reported as 0 and a received 0 is stored as 2.
QJsonObject rpcHub(const SignedCall &call, const QJsonObject &cam, const QJsonValue &id,
                   const QString &method, const QJsonArray &params)
{
    const QString mac = cam.value("mac").toString();
    if (method == QLatin1String("get_camera_list")) {
        return QJsonObject{{"code", 0}, {"id", id},
                           {"result", QJsonArray{QJsonObject{{"did", cam.value("did")}, {"mac", mac},
                                                             {"power", cam.value("power").toInt(1) == 2 ? 0 : 1}}}}};
    }
    if (method == QLatin1String("set_power")) {
        const QJsonValue on = params.at(1);
        // The isDouble() test is needed because toInt() turns a missing or textual value into 0,
        // which would otherwise pass as a request to switch off. The mac must equal the one
        // get_camera_list reported.
        if (params.at(0).toString() != mac || !on.isDouble() || (on.toInt() != 0 && on.toInt() != 1))
            return QJsonObject{{"code", -5}, {"id", id}, {"result", QJsonArray{"unknown camera"}}};
        setPower(call.account, cam.value("did").toString(), on.toInt() == 1 ? 1 : 2);
        return QJsonObject{{"code", 0}, {"id", id}, {"result", QJsonArray{"OK"}}};
    }
    return QJsonObject{{"code", -32601}, {"id", id}, {"message", "method not found"}};
}

SignedReply deviceRpc(const SignedCall &call)
{
    static const std::string prefix = "/home/rpc/";
    // The did is whatever follows the ten characters of the prefix: "/home/rpc/abc" gives "abc".
    // This relies on the function being registered for paths that begin with that prefix.
    const QString did = QString::fromStdString(call.path.substr(prefix.size()));
    const QJsonObject cam = findCamera(call.account.snapshot(), did);
    // The request id is echoed unchanged in each reply, errors included. That is why these replies
    // are built by hand instead of with ok() and failure().
    const QJsonValue id = call.body.value("id");
    if (cam.isEmpty())
        return jsonOk(QJsonObject{{"code", -2}, {"id", id}, {"message", "device not found"}});
    // A camera without the isOnline member counts as offline, because toBool() defaults to false.
    if (!cam.value("isOnline").toBool())
        return jsonOk(QJsonObject{{"code", -3}, {"id", id}, {"message", "device offline"}});
    const QString method = call.body.value("method").toString();
    const QJsonArray params = call.body.value("params").toArray();
    switch (familyOf(cam.value("model").toString())) {
    case Family::Hub:
        return jsonOk(rpcHub(call, cam, id, method, params));
    case Family::V2:
        return jsonOk(rpcV2(call, cam, id, method, params));
    // V1 leaves the switch for the final return, so the function returns a reply on every path.
    case Family::V1:
        break;
    }
    return jsonOk(rpcV1(call, cam, id, method, params));
}

// An empty or missing did selects the events of all cameras.
SignedReply subBrandEvents(const SignedCall &call)
{
    const QString did = call.body.value("did").toString();
    QJsonArray out;
    for (const QJsonValue &v : call.account.snapshot().value("subBrandEvents").toArray()) {
        QJsonObject e = v.toObject();
        if (!did.isEmpty() && e.value("did").toString() != did)
            continue;
        // Removes the member from the copy only, so the stored event keeps it while the client
        // does not see it.
        e.remove("file");
        out.append(e);
    }
    return jsonOk(ok(out));
}

SignedReply subBrandFileUrl(const SignedCall &call)
{
    const QString key = call.body.value("key").toString();
    for (const QJsonValue &v : call.account.snapshot().value("subBrandEvents").toArray()) {
        // An event without a key reads as empty text, so without the second test an empty request
        // key would match it.
        if (v.toObject().value("key").toString() == key && !key.isEmpty()) {
            // Any type other than "video" becomes an image. The kind and the key form the path
            // that subBrandMedia later splits to choose the media and derive the cipher key.
            const QString kind = call.body.value("type").toString() == QLatin1String("video")
                ? QStringLiteral("video") : QStringLiteral("img");
            return jsonOk(ok(QJsonObject{
                {"url", serverBaseUrl(Host::Media) + "/subbrand/" + kind + "/" + key}}));
        }
    }
    return jsonOk(failure(-2, "no such file"));
}

} // namespace

// The wildcard route has to keep the prefix that deviceRpc cuts off.
void registerApiRoutes(RouteTable &table)
{
    table.addSigned(Host::Api, "POST", "/homeroom/getroom", roomList);
    table.addSigned(Host::Api, "POST", "/v2/home/device_list_page", deviceList);
    table.addSigned(Host::Api, "POST", "/device/devicepass", devicePass);
    table.addSigned(Host::Api, "POST", "/v2/device/vask_get_vendor", vaskVendor);
    table.addSigned(Host::Api, "POST", "/home/rpc/*", deviceRpc);
    table.addSigned(Host::Api, "POST", "/user/get_user_device_data", subBrandEvents);
    table.addSigned(Host::Api, "POST", "/home/getfileurl", subBrandFileUrl);
}

} // namespace standin
