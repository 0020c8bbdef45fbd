#pragma once
// The stand-in partner cloud: every cloud host on its own loopback port (HTTPS
// with a given certificate, or plain http), plus a plain-http admin port.
#include "account.h"
#include "faults.h"
#include "routes.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace standin {

struct StandinOptions {
    QString fixture;           // account fixture (JSON)
    QString certFile;          // PEM certificate; empty with keyFile empty: plain http
    QString keyFile;           // PEM private key
    QString bindAddress = QStringLiteral("127.0.0.1");
    int basePort = 0;          // 0: free ports; N: hosts on N.., admin on N+7
};

class CloudStandin {
public:
    explicit CloudStandin(StandinOptions options);
    ~CloudStandin();
    CloudStandin(const CloudStandin &) = delete;
    CloudStandin &operator=(const CloudStandin &) = delete;

    // Loads the fixture, binds every port and starts serving. Ports are bound
    // when it returns, so clients may connect at once.
    bool start(QString *error);
    void stop();

    QString scheme() const { return https_ ? QStringLiteral("https") : QStringLiteral("http"); }
    int port(Host host) const { return ports_[static_cast<int>(host)]; }
    int adminPort() const { return adminPort_; }
    // {"scheme": .., "api": port, ..., "admin": port}
    QJsonObject portsJson() const;

    AccountStore &account() { return account_; }
    FaultTable &faults() { return faults_; }
    RequestLog &requestLog() { return log_; }

    // Blocks until requestShutdown() (the admin interface, a signal) or stop().
    void waitForShutdown();
    void requestShutdown();

private:
    void serve(Host host, const httplib::Request &req, httplib::Response &res);
    void serveSigned(Host host, const Route *route, const std::string &path,
                     const httplib::Request &req, httplib::Response &res, QJsonObject &entry,
                     const FaultRule *fault);
    // True when the fault answered the request completely.
    bool applyFault(const FaultRule &fault, const QByteArray &key, httplib::Response &res,
                    QJsonObject &entry);
    void installAdmin(httplib::Server &admin);

    StandinOptions options_;
    bool https_ = false;
    RouteTable routes_;
    AccountStore account_;
    FaultTable faults_;
    RequestLog log_;
    Latch stopping_;    // opens on stop(): stalled handlers give up
    Latch shutdown_;    // opens when the program should end
    std::vector<std::unique_ptr<httplib::Server>> servers_;
    std::vector<std::thread> threads_;
    int ports_[static_cast<int>(Host::Count)] = {};
    int adminPort_ = 0;

    std::mutex nonceMutex_;
    std::set<QByteArray> seenNonces_;
};

} // namespace standin
