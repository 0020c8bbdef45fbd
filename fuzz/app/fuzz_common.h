// Shared set-up of the targets for the program's parsers: Qt's log goes nowhere (the
// parsers log every bad reply, and writing it would cost more than the parsing).
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <cjson/cJSON.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken promise of a parser is a finding like a crash.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);            \
            abort();                                                                             \
        }                                                                                        \
    } while (0)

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
// reply that is no object, or no JSON, arrives as an empty one). Qt 5.15's JSON reader
// leaks on some malformed documents, so much that a long run would end out of memory: a
// text that cJSON does not read as one whole document reaches the parsers as the empty
// object Qt would give, and `wellFormed` says so (the target then keeps it out of the
// corpus). What Qt still leaks is Qt's, not the parsers', and is not reported.
inline QJsonObject replyObject(const uint8_t *data, size_t size, bool *wellFormed)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    cJSON *json = cJSON_ParseWithLengthOpts(text.constData(), size_t(text.size()) + 1, nullptr, 1);
    *wellFormed = json != nullptr;
    cJSON_Delete(json);
    if (!*wellFormed)
        return QJsonObject();
    __lsan::ScopedDisabler qtReader;
    return QJsonDocument::fromJson(text).object();
}

} // namespace fuzz
