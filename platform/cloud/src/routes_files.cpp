// File storage: the update manifest. The fixture's "versionManifest" member is
// served as it is when present; otherwise a manifest that offers version 1.0.0 with
// policy 1 (nothing to prompt).
#include "routes.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace standin {

namespace {

void versionManifest(const PlainCall &call, httplib::Response &res)
{
    const QJsonValue fromFixture = call.account.snapshot().value(QStringLiteral("versionManifest"));
    QJsonObject manifest = fromFixture.toObject();
    if (!fromFixture.isObject()) {
        const std::string origin = std::string(call.request.ssl ? "https://" : "http://")
                                   + call.request.get_header_value("Host");
        manifest = QJsonObject{
            {"LatestVersion", QJsonObject{{"version", "1.0.0.1"},
                                          {"md5", "00000000000000000000000000000000"},
                                          {"filesize", "0"},
                                          {"filename", "KVOCamera-1.0.0.exe"}}},
            {"MirrorList", QJsonArray{QString::fromStdString(origin + "/downloads/KVOCamera-1.0.0.exe")}}};
    }
    res.status = 200;
    res.set_content(QJsonDocument(manifest).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

} // namespace

void registerFileRoutes(RouteTable &table)
{
    table.addPlain(Host::Files, "GET", "/desktop-client-config/kvo_camera_pc_version.json", versionManifest);
}

} // namespace standin
