// Shared set-up of the targets for the program's parsers: Qt's log goes nowhere (the
// parsers log every bad reply, and writing it would cost more than the parsing).
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

inline void quietQt()
{
    static const bool done = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)done;
}

// The reply as the cloud client hands it to the parsers: a JSON document's object (a
// reply that is no object arrives as an empty one).
inline QJsonObject replyObject(const uint8_t *data, size_t size)
{
    return QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), int(size))).object();
}

// A broken promise of a parser is a finding like a crash.
inline void check(bool holds)
{
    if (!holds)
        abort();
}

} // namespace fuzz
