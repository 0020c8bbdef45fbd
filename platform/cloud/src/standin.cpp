/*
 * Runs one HTTP server per cloud host plus an admin server, each on its own port and thread, all
 * sharing one account, fault table and request log. A host request goes through serve(), which
 * finds the route and a possible fault, and then either calls a plain handler or passes to
 * serveSigned(), which checks cookies, signature and nonce before the handler runs and encrypts
 * its successful JSON reply. Faults can delay, replace or cut a reply on either path. start() must
 * succeed before requests are served, and stop() releases delayed handlers before it joins the
 * threads.
 */
#include "standin.h"

#include "verify.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include <QDateTime>
#include <QJsonDocument>

namespace standin {

static std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

static void jsonReply(httplib::Response &res, int status, const QJsonObject &o)
{
    res.status = status;
    res.set_content(compact(o), "application/json");
}

// Announces the whole body, sends half of it, then hangs up.
static void truncateReply(httplib::Response &res, std::string body, const std::string &type)
{
    res.body.clear();
    if (body.empty())
        return;   // nothing to cut: the empty reply goes out whole
    auto shared = std::make_shared<std::string>(std::move(body));
    // The announced length is the full size while the first call writes half. For a 10-byte body
    // the client is promised 10 and gets 5; the next call comes with offset 5 and returns false,
    // which makes httplib give up the connection. The shared pointer keeps the text alive until
    // then, after the handler has returned.
    res.set_content_provider(shared->size(), type.empty() ? "text/plain" : type.c_str(),
                             [shared](size_t offset, size_t, httplib::DataSink &sink) {
                                 if (offset > 0)
                                     return false;
                                 sink.write(shared->data(), shared->size() / 2);
                                 return true;
                             });
}

// Collects name and value pairs from every Cookie header, since a client may send several. When a
// name occurs twice the later value wins.
static std::map<std::string, std::string> cookiesOf(const httplib::Request &req)
{
    std::map<std::string, std::string> out;
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t n = 0; n < count; ++n) {
        const std::string line = req.get_header_value("Cookie", n);
        size_t pos = 0;
        while (pos < line.size()) {
            size_t end = line.find(';', pos);
            if (end == std::string::npos)
                end = line.size();
            std::string item = line.substr(pos, end - pos);
            pos = end + 1;
            const size_t first = item.find_first_not_of(' ');
            if (first == std::string::npos)
                continue;
            item = item.substr(first);
            // Splits at the first "=", so a base64 value keeps its own padding:
            // "serviceToken=ab==" gives "ab==". Pieces without "=" are ignored.
            const size_t eq = item.find('=');
            if (eq != std::string::npos)
                out[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return out;
}

// The routes are filled in here, once, before a server thread exists. A later start() after stop()
// reuses them.
CloudStandin::CloudStandin(StandinOptions options) : options_(std::move(options))
{
    registerAllRoutes(routes_);
}

CloudStandin::~CloudStandin()
{
    stop();
}

// The keys are the host names, with "admin" and "scheme" beside them. A port reads 0 until start()
// has bound it.
QJsonObject CloudStandin::portsJson() const
{
    QJsonObject o{{"scheme", scheme()}, {"admin", adminPort_}};
    for (int n = 0; n < static_cast<int>(Host::Count); ++n)
        o.insert(QString::fromLatin1(hostName(static_cast<Host>(n))), ports_[n]);
    return o;
}

// On a failure inside the loop the servers already running are taken down through stop(), so a
// false result leaves no thread or bound port behind. A fixture that does not load returns
// earlier, before anything is opened.
bool CloudStandin::start(QString *error)
{
    if (!account_.load(options_.fixture, error))
        return false;
    // One of the two files is enough to select https. A certificate without its key then fails in
    // is_valid() below, instead of quietly serving plain http.
    https_ = !options_.certFile.isEmpty() || !options_.keyFile.isEmpty();
    // Both latches may still be open from an earlier stop(). Left open, stopping_ would cut every
    // delay short and waitForShutdown() would return at once.
    stopping_.reset();
    shutdown_.reset();
    const std::string bind = options_.bindAddress.toStdString();
    const int hostCount = static_cast<int>(Host::Count);

    // The extra turn after the last host sets up the admin server. With a base port of 9000 the
    // hosts take 9000 onwards in enum order and the admin port follows the last of them.
    for (int n = 0; n <= hostCount; ++n) {
        const bool admin = n == hostCount;
        std::unique_ptr<httplib::Server> svr;
        if (https_ && !admin) {
            auto ssl = std::make_unique<httplib::SSLServer>(options_.certFile.toLocal8Bit().constData(),
                                                            options_.keyFile.toLocal8Bit().constData());
            if (!ssl->is_valid()) {
                *error = QStringLiteral("cannot load certificate %1 / key %2")
                             .arg(options_.certFile, options_.keyFile);
                stop();
                return false;
            }
            svr = std::move(ssl);
        } else {
            svr = std::make_unique<httplib::Server>();
        }
        // Each server has its own 8 threads, so requests stalled by a delay on one host cannot use
        // up the threads of another host or of the admin port.
        svr->new_task_queue = [] { return new httplib::ThreadPool(8); };
        // An idle kept-alive connection holds its thread (and stop()) this long.
        svr->set_keep_alive_timeout(2);
        if (admin) {
            installAdmin(*svr);
        } else {
            // Copied into the handler by value, because the loop variable is gone by the time a
            // request arrives.
            const Host host = static_cast<Host>(n);
            auto handler = [this, host](const httplib::Request &req, httplib::Response &res) {
                serve(host, req, res);
            };
            // Every GET and POST path goes to serve() instead of being registered with httplib, so
            // unknown paths are logged and can be given faults too.
            svr->Get(".*", handler);
            svr->Post(".*", handler);
        }
        int port;
        if (options_.basePort > 0) {
            port = options_.basePort + n;
            if (!svr->bind_to_port(bind.c_str(), port))
                port = -1;
        } else {
            port = svr->bind_to_any_port(bind.c_str());
        }
        if (port <= 0) {
            *error = QStringLiteral("cannot bind %1 port %2").arg(options_.bindAddress)
                         .arg(options_.basePort > 0 ? options_.basePort + n : 0);
            stop();
            return false;
        }
        if (admin)
            adminPort_ = port;
        else
            ports_[n] = port;
        // Taken before the move into the vector. The server object stays at the same address when
        // the vector grows, so the thread can keep using this pointer until stop() has joined it.
        httplib::Server *raw = svr.get();
        servers_.push_back(std::move(svr));
        threads_.emplace_back([raw] { raw->listen_after_bind(); });
        // httplib's stop() does nothing before the server thread runs; waiting here
        // keeps an early stop() from leaving a thread that listens for ever.
        for (int i = 0; i < 10000 && !raw->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Has to wait until the loop is done, because only then does portsJson() hold every port.
    setServerPorts(portsJson());
    return true;
}

// Can be called again, and the destructor does so: the second time both vectors are empty and the
// latches are already open.
void CloudStandin::stop()
{
    // Must come before the joins. A handler sleeping in a delay fault wakes through this latch;
    // otherwise the join would last as long as the remaining delay.
    stopping_.open();
    for (auto &svr : servers_)
        svr->stop();
    for (auto &t : threads_)
        if (t.joinable())
            t.join();
    // The servers are destroyed after their threads have been joined, since each thread runs
    // inside its server through a raw pointer.
    threads_.clear();
    servers_.clear();
    // Wakes a thread blocked in waitForShutdown() when the program is stopped directly and not
    // through the admin port.
    requestShutdown();
}

void CloudStandin::requestShutdown()
{
    shutdown_.open();
}

void CloudStandin::waitForShutdown()
{
    shutdown_.wait();
}

// Handles each request to a cloud host, on a pool thread of that host's server. Each path through
// it adds one entry to the request log, including those that end in a 404.
void CloudStandin::serve(Host host, const httplib::Request &req, httplib::Response &res)
{
    std::string path = req.path;
    QJsonObject entry{{"host", hostName(host)}, {"method", QString::fromStdString(req.method)},
                      {"path", QString::fromStdString(path)},
                      {"user_agent", QString::fromStdString(req.get_header_value("User-Agent"))},
                      {"content_type", QString::fromStdString(req.get_header_value("Content-Type"))}};
    // The API host's base address ends in "/app"; requests are signed without it.
    if (host == Host::Api) {
        if (path.compare(0, 5, "/app/") != 0) {
            entry.insert("error", "API path outside /app");
            log_.append(entry);
            jsonReply(res, 404, {{"code", 404}, {"error", "not found"}});
            return;
        }
        // Drops four characters and keeps the slash: "/app/probe/echo" becomes "/probe/echo".
        // Routes, faults, signatures and the log entry all use this shorter path.
        path = path.substr(4);
        entry.insert("path", QString::fromStdString(path));
    }
    // The fault is looked up whether or not a route was found, so a fault can also answer a path
    // that no route serves.
    const Route *route = routes_.find(host, req.method, path);
    FaultRule fault;
    const bool faulty = faults_.take(hostName(host), QString::fromStdString(path), &fault);

    if (route && route->isSigned) {
        // The fault is handed on and not applied here, because an encrypted fault reply needs the
        // key that only a verified request yields.
        serveSigned(host, route, path, req, res, entry, faulty ? &fault : nullptr);
        return;
    }
    // Plain routes have no session key, so an empty one is passed and applyFault() sends
    // "encrypted" text as it is.
    if (faulty && applyFault(fault, QByteArray(), res, entry)) {
        log_.append(entry);
        return;
    }
    if (!route) {
        entry.insert("error", "no such route");
        log_.append(entry);
        jsonReply(res, 404, {{"code", 404}, {"error", "not found"}});
        return;
    }
    PlainCall call{host, path, req, account_};
    // A default that the handler may overwrite; the log takes the value after the call.
    res.status = 200;
    route->plainHandler(call, res);
    entry.insert("status", res.status);
    // Reached when applyFault() returned false, so the handler has run and its real reply gets
    // cut. The type header is removed first because truncateReply() sets it again.
    if (faulty && fault.body == QLatin1String("truncate")) {
        const std::string type = res.get_header_value("Content-Type");
        res.headers.erase("Content-Type");
        truncateReply(res, std::move(res.body), type);
        entry.insert("fault", fault.toJson());
    }
    log_.append(entry);
}

void CloudStandin::serveSigned(Host host, const Route *route, const std::string &path,
                               const httplib::Request &req, httplib::Response &res,
                               QJsonObject &entry, const FaultRule *fault)
{
    // Ends a request that fails a check: the reason goes into both the log entry and the 403
    // reply, which is plain JSON because no key has been agreed on at that point.
    auto refuse = [&](const std::string &why) {
        entry.insert("verified", false);
        entry.insert("error", QString::fromStdString(why));
        entry.insert("status", 403);
        log_.append(entry);
        jsonReply(res, 403, {{"code", 403}, {"error", QString::fromStdString(why)}});
    };
    // The raw form text is used, not httplib's parsed parameters, so that parseForm() can see
    // repeated names and broken escapes. A GET carries it behind the "?", a POST in the body.
    std::string formText;
    if (req.method == "POST") {
        formText = req.body;
    } else {
        const size_t q = req.target.find('?');
        if (q != std::string::npos)
            formText = req.target.substr(q + 1);
    }
    std::map<std::string, std::string> params;
    std::string why;
    if (!parseForm(formText, &params, &why))
        return refuse(why);

    const QJsonObject user = account_.user();
    const auto cookies = cookiesOf(req);
    const std::string uid = user.value("userId").toString().toStdString();
    const std::string token = user.value("serviceToken").toString().toStdString();
    auto cookie = [&](const char *name) {
        auto it = cookies.find(name);
        return it == cookies.end() ? std::string("(missing)") : it->second;
    };
    // Logged before the comparison, so the entry of a refused request shows which cookie was wrong
    // or "(missing)".
    entry.insert("cookies", QJsonObject{{"userId", QString::fromStdString(cookie("userId"))},
                                        {"serviceToken", QString::fromStdString(cookie("serviceToken"))}});
    if (cookie("userId") != uid || cookie("serviceToken") != token)
        return refuse("session cookies missing or wrong");

    // The session secret is read from the account on each request, so a secret changed through the
    // admin port counts from the next request on.
    const Verdict v = verifySigned(req.method, path, params, user.value("ssecurity").toString().toLatin1(),
                                   QDateTime::currentMSecsSinceEpoch());
    if (!v.ok)
        return refuse(v.error);
    {
        std::lock_guard<std::mutex> lock(nonceMutex_);
        // insert() tests and adds in one step under the lock, so of two simultaneous requests with
        // the same nonce one is refused. This comes after verification, so a request that failed
        // it does not use up its nonce. The set is not emptied by stop() or start().
        if (!seenNonces_.insert(v.nonceRaw).second)
            return refuse("nonce used before");
    }
    entry.insert("verified", true);
    entry.insert("data", QString::fromUtf8(v.data));

    // Comes after the nonce is recorded, so a client that retries after a faulted reply needs a
    // fresh nonce.
    if (fault && applyFault(*fault, v.key, res, entry)) {
        log_.append(entry);
        return;
    }
    // The handler gets the decrypted bytes and their parsed form. Data that is not a JSON object
    // arrives as an empty object, not as an error.
    SignedCall call{host, req.method, path, v.data,
                    QJsonDocument::fromJson(v.data).object(), account_};
    const SignedReply reply = route->signedHandler(call);
    QByteArray body = reply.raw ? reply.rawBody : QByteArray::fromStdString(compact(reply.object));
    entry.insert("status", reply.status);
    // Logs the text before encryption so it stays readable; raw bytes are reduced to their count.
    entry.insert("reply", reply.raw ? QStringLiteral("(%1 bytes as they are)").arg(body.size())
                                    : QString::fromUtf8(body));
    // Only a 200 JSON reply is encrypted. Raw replies and error statuses such as 404 go out as
    // they are.
    if (reply.status == 200 && !reply.raw)
        body = sealReply(v.key, body);
    res.status = reply.status;
    if (fault && fault->body == QLatin1String("truncate")) {
        // Cuts the encrypted base64 text, not the JSON inside it, so the client sees a short
        // transfer.
        truncateReply(res, body.toStdString(), "text/plain");
        entry.insert("fault", "truncate");
    } else {
        res.set_content(body.toStdString(), "text/plain");
    }
    log_.append(entry);
}

// Steps run in a fixed order: delay, drop, generated body, given text, bare status. A false result
// means the caller still has to produce the normal reply, possibly after a delay that has already
// passed here.
bool CloudStandin::applyFault(const FaultRule &fault, const QByteArray &key, httplib::Response &res,
                              QJsonObject &entry)
{
    QJsonObject applied = fault.toJson();
    // The request log keeps what was done, not a copy of a reply as large as the client's
    // limit.
    if (fault.text.size() > 4096)
        applied.insert("text", QStringLiteral("(%1 characters)").arg(fault.text.size()));
    entry.insert("fault", applied);
    // The wait reports true when stop() opened the latch. The reply is then abandoned by a
    // provider that fails at once, so the thread is free to be joined.
    if (fault.delayMs > 0 && stopping_.waitMs(fault.delayMs)) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink &) { return false; });
        return true;
    }
    if (fault.body == QLatin1String("drop")) {
        // Headers go out, then the connection closes without a body.
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink &) { return false; });
        return true;
    }
    if (fault.body == QLatin1String("plain") && fault.text.isEmpty() && fault.size > 0) {
        // Made as the client takes it: a reply as large as a client's limit costs nothing
        // when the client refuses it by its announced length.
        res.status = fault.status > 0 ? fault.status : 200;
        // Called until the announced size is written, with the remaining length each time: for
        // 100000 bytes it sends 65536 and then 34464. The offset does not matter because all bytes
        // are the same.
        res.set_content_provider(size_t(fault.size), "text/plain",
                                 [](size_t offset, size_t length, httplib::DataSink &sink) {
                                     (void)offset;
                                     static const std::string block(64 * 1024, 'x');
                                     return sink.write(block.data(), std::min(length, block.size()));
                                 });
        entry.insert("status", res.status);
        return true;
    }
    QByteArray body;
    bool answered = false;
    if (fault.body == QLatin1String("encrypted")) {
        body = key.isEmpty() ? fault.text.toUtf8() : sealReply(key, fault.text.toUtf8());
        answered = true;
    } else if (fault.body == QLatin1String("plain")) {
        body = fault.text.toUtf8();
        answered = true;
    }
    // A status without text gets a small body of its own, so 503 alone sends {"code":503}. It also
    // counts as an answer, so a "truncate" fault with a status set never reaches the cut in the
    // caller.
    if (fault.status > 0) {
        if (!answered)
            body = QByteArray("{\"code\":") + QByteArray::number(fault.status) + "}";
        answered = true;
    }
    if (!answered)
        return false;   // only a delay (or a truncation, done by the caller)
    res.status = fault.status > 0 ? fault.status : 200;
    res.set_content(body.toStdString(), "text/plain");
    entry.insert("status", res.status);
    return true;
}

// Registers the control interface on the server that start() sets aside for it. These requests do
// not pass through serve(), so they are neither logged nor subject to faults.
void CloudStandin::installAdmin(httplib::Server &admin)
{
    // Fills the object even on failure, then with an empty one. Callers test the result first, and
    // the && in the camera handlers keeps the account untouched when the body is bad. The handlers
    // copy this lambda because they outlive this function.
    auto body = [](const httplib::Request &req, QJsonObject *out) {
        QJsonParseError pe;
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &pe);
        *out = d.object();
        return pe.error == QJsonParseError::NoError && d.isObject();
    };
    auto done = [](httplib::Response &res, bool ok, const char *what = "unknown camera or bad body") {
        if (ok)
            jsonReply(res, 200, {{"ok", true}});
        else
            jsonReply(res, 400, {{"ok", false}, {"error", what}});
    };

    admin.Get("/admin/ports", [this](const httplib::Request &, httplib::Response &res) {
        jsonReply(res, 200, portsJson());
    });
    admin.Get("/admin/account", [this](const httplib::Request &, httplib::Response &res) {
        jsonReply(res, 200, account_.snapshot());
    });
    admin.Put("/admin/account", [this, body, done](const httplib::Request &req, httplib::Response &res) {
        QJsonObject o;
        const bool ok = body(req, &o);
        if (ok)
            account_.replace(o);
        done(res, ok, "account must be a JSON object");
    });
    admin.Post("/admin/camera/add", [this, body, done](const httplib::Request &req, httplib::Response &res) {
        QJsonObject o;
        done(res, body(req, &o) && account_.addCamera(o.value("camera").toObject(), o.value("room").toString()));
    });
    admin.Post("/admin/camera/remove", [this, body, done](const httplib::Request &req, httplib::Response &res) {
        QJsonObject o;
        done(res, body(req, &o) && account_.removeCamera(o.value("did").toString()));
    });
    admin.Post("/admin/camera/move", [this, body, done](const httplib::Request &req, httplib::Response &res) {
        QJsonObject o;
        done(res, body(req, &o) && account_.moveCamera(o.value("did").toString(), o.value("room").toString()));
    });
    admin.Post("/admin/camera/update", [this, body, done](const httplib::Request &req, httplib::Response &res) {
        QJsonObject o;
        done(res, body(req, &o) && account_.updateCamera(o.value("did").toString(), o));
    });
    admin.Get("/admin/faults", [this](const httplib::Request &, httplib::Response &res) {
        jsonReply(res, 200, {{"faults", faults_.list()}});
    });
    admin.Post("/admin/fault", [this, body](const httplib::Request &req, httplib::Response &res) {
        QJsonObject o;
        FaultRule rule;
        // The message for a body that is not a JSON object. FaultRule::fromJson gets the same
        // string, to report what is wrong with the rule itself.
        QString error = QStringLiteral("fault must be a JSON object");
        if (body(req, &o) && FaultRule::fromJson(o, &rule, &error)) {
            faults_.add(rule);
            jsonReply(res, 200, {{"ok", true}});
        } else {
            jsonReply(res, 400, {{"ok", false}, {"error", error}});
        }
    });
    admin.Post("/admin/faults/clear", [this, done](const httplib::Request &, httplib::Response &res) {
        faults_.clear();
        done(res, true);
    });
    admin.Get("/admin/log", [this](const httplib::Request &, httplib::Response &res) {
        jsonReply(res, 200, {{"requests", log_.entries()}});
    });
    admin.Post("/admin/log/clear", [this, done](const httplib::Request &, httplib::Response &res) {
        log_.clear();
        done(res, true);
    });
    // Only opens the latch. Calling stop() here would make this handler wait for its own server
    // thread to finish, which cannot happen while the handler runs.
    admin.Post("/admin/shutdown", [this, done](const httplib::Request &, httplib::Response &res) {
        done(res, true);
        requestShutdown();
    });
}

} // namespace standin
