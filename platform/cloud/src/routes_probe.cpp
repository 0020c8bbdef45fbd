// Probe routes: a signed echo on each of the three signed hosts, so a client
// can see exactly what the server decrypted, and a plain echo on the others.
#include "routes.h"

#include <httplib.h>

#include <QJsonDocument>

namespace standin {

static SignedReply echo(const SignedCall &call)
{
    QJsonObject result{{"host", hostName(call.host)},
                       {"method", QString::fromStdString(call.method)},
                       {"path", QString::fromStdString(call.path)},
                       {"data", QString::fromUtf8(call.data)}};
    return SignedReply{200, QJsonObject{{"code", 0}, {"message", "ok"}, {"result", result}}};
}

void registerProbeRoutes(RouteTable &table)
{
    for (Host h : {Host::Api, Host::Business, Host::Processor}) {
        table.addSigned(h, "POST", "/probe/echo", echo);
        table.addSigned(h, "GET", "/probe/echo", echo);
    }
    for (Host h : {Host::Account, Host::Files, Host::Stats, Host::Media}) {
        table.addPlain(h, "GET", "/probe/echo", [](const PlainCall &call, httplib::Response &res) {
            QJsonObject o{{"host", hostName(call.host)}, {"path", QString::fromStdString(call.path)}};
            res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(),
                            "application/json");
        });
    }
}

} // namespace standin
