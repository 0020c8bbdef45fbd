// A clip playlist as the file host sends it.
#include "fuzz_common.h"

#include "cloud/EventMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quietQt();
    if (size > (1u << 20))
        return 0;
    bool ok = true;
    const M3u8Playlist pl = parseM3u8(QByteArray(reinterpret_cast<const char *>(data), int(size)), ok);
    fuzz::check(ok == pl.valid);
    for (const M3u8Segment &s : pl.segments)
        fuzz::check(s.url.startsWith(QLatin1String("http")) && !s.url.endsWith(QLatin1Char('\r')));
    fuzz::check(!pl.iv.endsWith(QLatin1Char('\r')) && !pl.keyUri.endsWith(QLatin1Char('\r')));
    return 0;
}
