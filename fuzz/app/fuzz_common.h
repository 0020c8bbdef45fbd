// Shared set-up of the targets for the program's parsers: Qt's log goes nowhere (the
// parsers log every bad reply, and writing it would cost more than the parsing).
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
// reply that is no object arrives as an empty one). Qt 5.15's JSON reader leaks a little
// on some malformed documents; that is Qt's, not the parsers', so it is not reported.
inline QJsonObject replyObject(const uint8_t *data, size_t size)
{
    __lsan::ScopedDisabler qtReader;
    return QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), int(size))).object();
}

} // namespace fuzz

// A broken promise of a parser is a finding like a crash.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);            \
            abort();                                                                             \
        }                                                                                        \
    } while (0)

namespace fuzz {

} // namespace fuzz
