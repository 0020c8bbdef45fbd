// Bytes of a reliable-data channel into the timeline reader. The first byte picks the
// reply form (bit 0: encrypted) and the most bytes one read hands over (bits 1..7); the
// rest is what the camera sent.
#include "link/TutkTimeline.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
const QByteArray kKey(32, '\x5a');
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    if (size < 1)
        return 0;
    const bool encrypted = data[0] & 1;
    const int limit = (data[0] >> 1) + 1;
    const uint8_t *stream = data + 1;
    const size_t length = size - 1;
    size_t at = 0;
    auto read = [&](char *buffer, int wanted) -> int {
        if (wanted <= 0)
            std::abort(); // the reader never asks for nothing
        if (at >= length)
            return -10007;
        const size_t n = std::min({size_t(wanted), size_t(limit), length - at});
        memcpy(buffer, stream + at, n);
        at += n;
        return int(n);
    };
    QVector<RecordFileHeader> entries;
    int code = 0;
    const bool ok = tutktimeline::readTimeline(read, encrypted, kKey, &entries, &code);
    if (ok && code != 0)
        std::abort();
    if (!ok && !entries.isEmpty() && encrypted)
        std::abort();
    for (const RecordFileHeader &e : entries)
        if (e.skip == 1)
            std::abort();
    if (size_t(entries.size()) * 8 > length)
        std::abort();
    return 0;
}
