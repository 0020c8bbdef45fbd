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
    FUZZ_CHECK(ok == pl.valid);
    // Lines are cut at "\n" and an address is a whole line.
    for (const M3u8Segment &s : pl.segments)
        FUZZ_CHECK(s.url.startsWith(QLatin1String("http")) && !s.url.contains(QLatin1Char('\n')));
    return 0;
}
