#pragma once
// Real HTTP(S) servers on 127.0.0.1 for the tests: cpp-httplib on a thread of its
// own, and a listener that accepts connections and never answers.

#include <httplib.h>

#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>
#include <thread>

class LocalHttpServer
{
public:
    // Register handlers on server() first, then start().
    LocalHttpServer() : m_server(new httplib::Server) {}
    LocalHttpServer(const char *certFile, const char *keyFile)
        : m_server(new httplib::SSLServer(certFile, keyFile)) {}
    ~LocalHttpServer() { stop(); }

    httplib::Server &server() { return *m_server; }
    bool isValid() const { return m_server->is_valid(); }

    int start()
    {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port > 0) {
            m_thread = std::thread([this] { m_server->listen_after_bind(); });
            // stop() is a no-op until the server thread runs: a stop that came first
            // would leave the thread listening and the join waiting for ever.
            for (int i = 0; i < 10000 && !m_server->is_running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_port;
    }

    void stop()
    {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    QString url(const QString &path, const QString &scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(path);
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
};

// Accepts every connection and keeps it open without a byte of reply. Lives on the
// test's thread: the code under test waits in a local event loop, which serves it.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection())
                m_held << s;
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    QList<QTcpSocket *> m_held;
};

// A port on 127.0.0.1 where nothing listens: bound, read back and released.
inline int refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}
