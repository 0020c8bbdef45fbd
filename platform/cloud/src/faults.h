#pragma once
// Faults injected per path through the admin port, and the log of received
// requests (decrypted) that tests read back.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace standin {

struct FaultRule {
    QString host;              // empty: any host
    QString path;              // as signed (API host without "/app"); exact match
    int status = 0;            // 0: keep the route's status
    int delayMs = 0;           // stall before answering
    QString body;              // "", "encrypted", "plain", "truncate", "drop"
    QString text;              // payload for "encrypted" and "plain"
    qint64 size = 0;           // "plain" without a text: this many bytes of 'x', made as sent
    int count = -1;            // how many requests it hits; -1 for ever

    static bool fromJson(const QJsonObject &o, FaultRule *out, QString *error);
    QJsonObject toJson() const;
};

class FaultTable {
public:
    void add(const FaultRule &rule);
    void clear();
    // The first live rule for the request; uses up one of its count.
    bool take(const QString &host, const QString &path, FaultRule *out);
    QJsonArray list() const;

private:
    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
};

class RequestLog {
public:
    void append(QJsonObject entry);
    QJsonArray entries() const;
    void clear();

private:
    mutable std::mutex mutex_;
    QJsonArray entries_;
    int seq_ = 0;
};

// A one-way gate: waits end when it opens (stalled handlers cut short by stop(),
// the program waiting for its shutdown request).
class Latch {
public:
    // Waits up to ms; true when the latch opened meanwhile.
    bool waitMs(int ms);
    void wait();
    void open();
    void reset();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

} // namespace standin
