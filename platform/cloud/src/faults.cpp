/*
 * Checks and hands out fault rules, records requests and provides a latch for waiting threads. A
 * rule is parsed from JSON first, then added to the table, where each matching request takes a
 * copy and uses up a limited count. The table, the log and the latch each guard their own state
 * with their own mutex.
 */
#include "faults.h"

#include "routes.h"

#include <chrono>

namespace standin {

// Fills a local rule and copies it out only after every check, so on failure *out is untouched.
bool FaultRule::fromJson(const QJsonObject &o, FaultRule *out, QString *error)
{
    FaultRule r;
    r.host = o.value(QStringLiteral("host")).toString();
    r.path = o.value(QStringLiteral("path")).toString();
    r.status = o.value(QStringLiteral("status")).toInt(0);
    r.delayMs = o.value(QStringLiteral("delay_ms")).toInt(0);
    r.body = o.value(QStringLiteral("body")).toString();
    r.text = o.value(QStringLiteral("text")).toString();
    // A missing value or one of the wrong type takes the default, so "count": "3" as a string
    // means -1, for ever.
    r.count = o.value(QStringLiteral("count")).toInt(-1);
    // Read as a double because the upper limit of 2^32 does not fit an int.
    r.size = qint64(o.value(QStringLiteral("size")).toDouble(0));
    static const QStringList kinds{"", "encrypted", "plain", "truncate", "drop"};
    if (r.path.isEmpty()) {
        *error = QStringLiteral("fault needs a path");
        return false;
    }
    if (!kinds.contains(r.body)) {
        *error = QStringLiteral("unknown body kind %1").arg(r.body);
        return false;
    }
    if (r.status < 0 || r.status > 999 || r.delayMs < 0 || r.size < 0 || r.size > (qint64(1) << 32)) {
        *error = QStringLiteral("status, delay or size out of range");
        return false;
    }
    // A count of 0 would otherwise never run out, and a misspelt host never match.
    if (r.count == 0 || r.count < -1) {
        *error = QStringLiteral("count must be -1 or above 0");
        return false;
    }
    Host known;
    if (!r.host.isEmpty() && !hostFromName(r.host.toStdString(), &known)) {
        *error = QStringLiteral("unknown host %1").arg(r.host);
        return false;
    }
    *out = r;
    return true;
}

QJsonObject FaultRule::toJson() const
{
    return QJsonObject{{"host", host}, {"path", path}, {"status", status}, {"delay_ms", delayMs},
                       {"body", body}, {"text", text}, {"size", double(size)}, {"count", count}};
}

void FaultTable::add(const FaultRule &rule)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(rule);
}

void FaultTable::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
}

// Rules are tried in the order they were added. With a count of 2, the first request leaves 1, the
// second erases the rule, and a third falls through to the next match. A count of -1 is never
// lowered.
bool FaultTable::take(const QString &host, const QString &path, FaultRule *out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->path != path || (!it->host.isEmpty() && it->host != host))
            continue;
        *out = *it;
        if (it->count > 0 && --it->count == 0)
            rules_.erase(it);
        return true;
    }
    return false;
}

QJsonArray FaultTable::list() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray a;
    for (const auto &r : rules_)
        a.append(r.toJson());
    return a;
}

void RequestLog::append(QJsonObject entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbered and appended under one lock, so entries stand in seq order, starting at 1.
    entry.insert(QStringLiteral("seq"), ++seq_);
    entries_.append(entry);
}

QJsonArray RequestLog::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

// The counter runs on, so numbers are not reused after clearing.
void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = QJsonArray();
}

bool Latch::waitMs(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups and a latch that is already open, which returns at
    // once.
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open_; });
}

void Latch::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
}

void Latch::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

// A waiter that has been woken but has not yet rechecked open_ would go back to sleep, so reset
// only when nobody is waiting.
void Latch::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
}

} // namespace standin
