// Account service: the sign-in program's own password check, the service login
// with its follow-up address (which hands out the "serviceToken" cookie), the user
// card and the user icon. Everything here checks the client on its own terms; none
// of it borrows the client's code.
//
// The fixture's optional member "accountService" makes the service misbehave:
//   omitPragma (bool)   service login without the "extension-pragma" header
//   omitMarker (bool)   service login body without "&&&START&&&"
//   omitDesc (bool)     service login body without "desc"
//   code (int)          service login "code" (0 by default; the session fields stay)
//   omitCookie (bool)   follow-up reply without the "serviceToken" cookie
//   cardShape (text)    "list" (default): {"data":{"list":[card]}}; "array": {"data":[card]}
//   iconMissing (bool)  the card's icon address answers 404
//   locationOrigin (text) "scheme://host:port" put in front of the follow-up address
//                       in place of the service's own origin
#include "routes.h"
#include "verify.h"

#include <httplib.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>

#include <mutex>
#include <set>

namespace standin {

namespace {

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Service-login nonces handed out and not yet used by a follow-up request.
std::mutex g_nonceMutex;
std::set<std::string> g_openNonces;

std::map<std::string, std::string> cookies(const httplib::Request &req)
{
    std::map<std::string, std::string> out;
    for (size_t n = 0; n < req.get_header_value_count("Cookie"); ++n) {
        const std::string line = req.get_header_value("Cookie", n);
        size_t pos = 0;
        while (pos <= line.size()) {
            size_t end = line.find(';', pos);
            if (end == std::string::npos)
                end = line.size();
            std::string item = line.substr(pos, end - pos);
            pos = end + 1;
            while (!item.empty() && item.front() == ' ')
                item.erase(0, 1);
            const size_t eq = item.find('=');
            if (eq != std::string::npos)
                out[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return out;
}

// The value of one raw (still percent-encoded) query item of the request target.
bool rawQueryValue(const httplib::Request &req, const std::string &name, std::string *out)
{
    const size_t q = req.target.find('?');
    if (q == std::string::npos)
        return false;
    const std::string query = req.target.substr(q + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(pos, end - pos);
        pos = end + 1;
        if (item.compare(0, name.size() + 1, name + "=") == 0) {
            *out = item.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

// The reply's own origin, as the client reached it.
std::string origin(const httplib::Request &req)
{
    return std::string(req.ssl ? "https://" : "http://") + req.get_header_value("Host");
}

QJsonObject behaviour(const PlainCall &call)
{
    return call.account.snapshot().value(QStringLiteral("accountService")).toObject();
}

void reply(httplib::Response &res, int status, const std::string &body, const char *type = "application/json")
{
    res.status = status;
    res.set_content(body, type);
}

// The cookies "userId" and "passToken" must name the seeded user. The HTTP library
// hands header values over percent-decoded, so a user id that needed encoding is
// compared as the whole decoded header.
bool passCookiesValid(const PlainCall &call)
{
    const QJsonObject user = call.account.user();
    const std::string uid = user.value("userId").toString().toStdString();
    const std::string token = user.value("passToken").toString().toStdString();
    if (uid.empty() || token.empty())
        return false;
    if (call.request.get_header_value("Cookie") == "userId=" + uid + ";passToken=" + token)
        return true;
    const auto c = cookies(call.request);
    auto is = [&c](const char *name, const std::string &want) {
        const auto it = c.find(name);
        return it != c.end() && it->second == want;
    };
    return is("userId", uid) && is("passToken", token);
}

void signInProgramLogin(const PlainCall &call, httplib::Response &res)
{
    const QJsonObject user = call.account.user();
    const std::string account = call.request.get_param_value("account");
    const std::string password = call.request.get_param_value("password");
    if (account.empty() || account != user.value("account").toString().toStdString()
        || password != user.value("password").toString().toStdString()) {
        reply(res, 401, compact({{"code", 70016}, {"desc", "wrong account or password"}}));
        return;
    }
    reply(res, 200, compact({{"code", 0},
                             {"userId", user.value("userId")},
                             {"passToken", user.value("passToken")}}));
}

void serviceLogin(const PlainCall &call, httplib::Response &res)
{
    const QJsonObject user = call.account.user();
    const QJsonObject how = behaviour(call);
    const auto &req = call.request;
    const bool queryOk = req.get_param_value("sid") == "vpzqzoet" && req.get_param_value("_json") == "true"
                         && req.get_param_value("userId") == user.value("userId").toString().toStdString();
    const bool refused = !queryOk || !passCookiesValid(call);
    // A refused pass token gets no session; the fixture's "code" keeps the session
    // fields, so only the body's code is wrong.
    const int code = refused ? 70016 : how.value("code").toInt(0);
    const QString desc = refused ? QStringLiteral("pass token refused") : QStringLiteral("ok");

    QJsonObject body{{"code", code}, {"desc", desc}, {"location", ""}};
    if (!refused) {
        // Thirteen digits, like a millisecond time stamp.
        const qint64 nonce = 1000000000000LL + qint64(QRandomGenerator::global()->bounded(8999999999999.0));
        const std::string nonceText = std::to_string(nonce);
        {
            std::lock_guard<std::mutex> lock(g_nonceMutex);
            g_openNonces.insert(nonceText);
        }
        const QString otherOrigin = how.value("locationOrigin").toString();
        const std::string front = otherOrigin.isEmpty() ? origin(req) : otherOrigin.toStdString();
        body.insert("location", QString::fromStdString(front + "/pass/sts?d=" + nonceText.substr(0, 4)
                                                       + "&nonce=" + nonceText));
        if (!how.value("omitPragma").toBool()) {
            const QJsonObject pragma{{"ssecurity", user.value("ssecurity")}, {"nonce", double(nonce)}};
            res.set_header("extension-pragma", compact(pragma));
        }
    }
    if (how.value("omitDesc").toBool())
        body.remove("desc");
    const std::string marker = how.value("omitMarker").toBool() ? "" : "&&&START&&&";
    reply(res, 200, marker + compact(body), "text/plain");
}

void serviceToken(const PlainCall &call, httplib::Response &res)
{
    const QJsonObject user = call.account.user();
    const std::string nonce = call.request.get_param_value("nonce");
    std::string rawSign;
    if (!passCookiesValid(call) || !rawQueryValue(call.request, "clientSign", &rawSign)) {
        reply(res, 403, compact({{"code", 403}, {"desc", "missing pass cookies or clientSign"}}));
        return;
    }
    // The signature is base64, so "+", "/" and "=" must arrive percent-encoded.
    const QByteArray raw = QByteArray::fromStdString(rawSign);
    const bool encodedWell = !raw.contains('+') && !raw.contains('/') && !raw.contains('=');
    const QByteArray expected = sha1Bytes("nonce=" + QByteArray::fromStdString(nonce) + "&"
                                          + user.value("ssecurity").toString().toLatin1())
                                    .toBase64();
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(g_nonceMutex);
        known = g_openNonces.erase(nonce) > 0;
    }
    if (!known || !encodedWell || QByteArray::fromPercentEncoding(raw) != expected) {
        reply(res, 403, compact({{"code", 403}, {"desc", "clientSign does not match"}}));
        return;
    }
    if (!behaviour(call).value("omitCookie").toBool()) {
        res.set_header("Set-Cookie", "userId=" + user.value("userId").toString().toStdString() + "; Path=/");
        res.set_header("Set-Cookie", "serviceToken=" + user.value("serviceToken").toString().toStdString()
                                         + "; Path=/; HttpOnly");
    }
    reply(res, 200, "ok", "text/plain");
}

void usersCard(const PlainCall &call, httplib::Response &res)
{
    const QJsonObject user = call.account.user();
    const QJsonObject how = behaviour(call);
    QJsonArray cards;
    if (call.request.get_param_value("ids") == user.value("userId").toString().toStdString()) {
        cards.append(QJsonObject{
            {"userId", user.value("userId")},
            {"pavletNick", user.value("nickname")},
            {"pavletIcon", QString::fromStdString(origin(call.request) + "/pass/icon/")
                               + user.value("icon").toString()}});
    }
    const QJsonValue data = how.value("cardShape").toString() == QLatin1String("array")
                                ? QJsonValue(cards)
                                : QJsonValue(QJsonObject{{"list", cards}});
    reply(res, 200, compact({{"code", 0}, {"data", data}}));
}

void userIcon(const PlainCall &call, httplib::Response &res)
{
    const QString name = QString::fromStdString(call.path.substr(std::string("/pass/icon/").size()));
    const QJsonObject user = call.account.user();
    QFile f(call.account.fixtureDir() + QLatin1Char('/') + name);
    if (behaviour(call).value("iconMissing").toBool() || name != user.value("icon").toString()
        || !f.open(QIODevice::ReadOnly)) {
        reply(res, 404, compact({{"code", 404}}));
        return;
    }
    const QByteArray bytes = f.readAll();
    reply(res, 200, bytes.toStdString(), "image/png");
}

} // namespace

void registerAccountRoutes(RouteTable &table)
{
    table.addPlain(Host::Account, "POST", "/standin/login", signInProgramLogin);
    table.addPlain(Host::Account, "GET", "/pass/serviceLogin", serviceLogin);
    table.addPlain(Host::Account, "GET", "/pass/sts", serviceToken);
    table.addPlain(Host::Account, "GET", "/pass/usersCard", usersCard);
    table.addPlain(Host::Account, "GET", "/pass/icon/*", userIcon);
}

} // namespace standin
