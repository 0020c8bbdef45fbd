// Statistics collector: "/vustats/v2" checks the query's "sign" and decrypts
// "stat_value" with its own code, then keeps the event in the account document's
// "stats" array (read back through the admin port's /admin/account).
#include "routes.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace standin {

namespace {

const char kAppId[] = "7305518842097163358";
const char kAppKey[] = "4418027736195";
const char kSalt[] = "tq7_hollow_meridian_saltpeter_09!";

// The digest comes out as 32 lowercase hex digits. The sign check compares text exactly, so a
// client that sends uppercase digits is refused.
QByteArray md5Hex(const QByteArray &in)
{
    return QCryptographicHash::hash(in, QCryptographicHash::Md5).toHex();
}

// AES-128-ECB with PKCS#7 padding; empty on any failure (bad length, bad padding).
QByteArray decryptEcb(const QByteArray &cipher, const QByteArray &key)
{
    // The key size has to be checked here, because the EVP call takes a bare pointer and reads 16
    // bytes whatever the array holds.
    if (key.size() != 16 || cipher.isEmpty() || cipher.size() % 16 != 0)
        return QByteArray();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free);
    // One spare block, because OpenSSL may write up to a block more than the input length during
    // an update.
    QByteArray out(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    // The conditions run left to right, so a null context is never used. The final call writes
    // behind the n1 bytes already produced, and it is the one that rejects bad padding.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                                   reinterpret_cast<const unsigned char *>(key.constData()), nullptr) != 1
        || EVP_DecryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char *>(cipher.constData()),
                             cipher.size()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), o + n1, &n2) != 1)
        return QByteArray();
    // Cuts off the padding and the spare block. For a 16-byte cipher text the update holds the
    // block back, so n1 is 0 and n2 is the 0 to 15 bytes left after unpadding.
    out.resize(n1 + n2);
    return out;
}

void refuse(httplib::Response &res, const char *why)
{
    res.status = 403;
    res.set_content(QJsonDocument(QJsonObject{{"code", 403}, {"error", why}}).toJson(QJsonDocument::Compact)
                        .toStdString(),
                    "application/json");
}

// Checks run from cheap to costly: parameters present, sign, application, then decryption. The
// event is stored after the last of them, so a refused request leaves the account unchanged.
void collect(const PlainCall &call, httplib::Response &res)
{
    // The order of this list is part of the sign: names and values are joined in exactly this
    // sequence with no separators, so channel=a followed by device_id=b contributes
    // "channeladevice_idb".
    static const char *const kNames[] = {"app_id", "app_key", "channel", "device_id", "sdk_version",
                                         "stat_value", "version", "vustatv"};
    const auto &req = call.request;
    QByteArray signInput;
    for (const char *name : kNames) {
        if (!req.has_param(name))
            return refuse(res, "parameter missing");
        signInput += QByteArray(name) + QByteArray::fromStdString(req.get_param_value(name));
    }
    signInput += kSalt;
    // "sign" is not in the list above, so it is not part of its own input. When it is absent the
    // value is an empty string, which cannot equal a 32-digit digest.
    if (QByteArray::fromStdString(req.get_param_value("sign")) != md5Hex(signInput))
        return refuse(res, "sign does not match");
    if (req.get_param_value("app_id") != kAppId || req.get_param_value("app_key") != kAppKey)
        return refuse(res, "unknown application");

    const QByteArray deviceId = QByteArray::fromStdString(req.get_param_value("device_id"));
    // The AES key is the first 16 hex digits themselves, in uppercase and taken as ASCII bytes,
    // not the 8 bytes they would decode to. It depends on the device id, so each device encrypts
    // with its own key.
    const QByteArray key = md5Hex("seed:" + QByteArray(kAppId) + "-" + kAppKey + "-" + deviceId).left(16).toUpper();
    const QByteArray hex = QByteArray::fromStdString(req.get_param_value("stat_value"));
    const QByteArray plain = decryptEcb(QByteArray::fromHex(hex), key);
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &pe);
    if (plain.isEmpty() || pe.error != QJsonParseError::NoError || !doc.isArray())
        return refuse(res, "stat_value does not decrypt to a JSON array");

    const QJsonObject event{{"device_id", QString::fromLatin1(deviceId)},
                            {"version", QString::fromStdString(req.get_param_value("version"))},
                            {"channel", QString::fromStdString(req.get_param_value("channel"))},
                            {"document", doc.array()}};
    // toArray() returns a copy, and an empty one when "stats" is absent, so the array must be
    // inserted again after the append. The first event creates it that way.
    call.account.update([&event](QJsonObject &d) {
        QJsonArray stats = d.value(QStringLiteral("stats")).toArray();
        stats.append(event);
        d.insert(QStringLiteral("stats"), stats);
    });
    res.status = 200;
    res.set_content("{\"code\":0}", "application/json");
}

} // namespace

void registerStatsRoutes(RouteTable &table)
{
    table.addPlain(Host::Stats, "GET", "/vustats/v2", collect);
}

} // namespace standin
