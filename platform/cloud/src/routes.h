#pragma once
// How a route family plugs into the stand-in cloud. A family is one file with a
// register function listed in routes.cpp; it adds signed routes (the server has
// already verified and decrypted the request; the handler returns the JSON object
// that goes back encrypted) and plain routes (handled as ordinary HTTP).
#include "account.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}

namespace standin {

enum class Host { Api, Business, Processor, Account, Files, Stats, Media, Count };
const char *hostName(Host host);
bool hostFromName(const std::string &name, Host *out);

struct SignedCall {
    Host host;
    std::string method;        // "GET" or "POST"
    std::string path;          // as signed (the API host's "/app" prefix removed)
    QByteArray data;           // decrypted "data" text
    QJsonObject body;          // "data" parsed as an object (empty when it is not one)
    AccountStore &account;
};

struct SignedReply {
    SignedReply() = default;
    SignedReply(int s, QJsonObject o) : status(s), object(std::move(o)) {}
    int status = 200;
    QJsonObject object;        // encrypted as the reply body when status is 200
    bool raw = false;          // send rawBody as it is instead (playlists, media)
    QByteArray rawBody;
};

struct PlainCall {
    Host host;
    std::string path;
    const httplib::Request &request;
    AccountStore &account;
};

using SignedHandler = std::function<SignedReply(const SignedCall &)>;
using PlainHandler = std::function<void(const PlainCall &, httplib::Response &)>;

struct Route {
    Host host;
    std::string method;
    std::string path;          // exact, or a prefix when it ends in '*'
    bool isSigned;
    SignedHandler signedHandler;
    PlainHandler plainHandler;
};

class RouteTable {
public:
    void addSigned(Host host, const std::string &method, const std::string &path, SignedHandler h);
    void addPlain(Host host, const std::string &method, const std::string &path, PlainHandler h);
    const Route *find(Host host, const std::string &method, const std::string &path) const;

private:
    std::vector<Route> routes_;
};

// Where each host of the running stand-in listens ("scheme", host names to ports),
// for routes that hand out addresses; set by the server when it has bound its ports.
void setServerPorts(const QJsonObject &ports);
// "scheme://127.0.0.1:port" of a host of the running stand-in.
QString serverBaseUrl(Host host);

// Every route family of the stand-in; defined in routes.cpp.
void registerAllRoutes(RouteTable &table);

} // namespace standin
