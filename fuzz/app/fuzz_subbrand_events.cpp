// The sub-brand's event list ("value" is a bracketed list of quoted texts).
#include "fuzz_common.h"

#include "cloud/CloudRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quietQt();
    if (size > (1u << 20))
        return 0;
    bool ok = true, wellFormed = false;
    const QList<eventPellum> events = parseEventListPellum(fuzz::replyObject(data, size, &wellFormed), ok);
    FUZZ_CHECK(ok || events.isEmpty());
    for (const eventPellum &e : events)
        FUZZ_CHECK(e.time == e.time2);
    return wellFormed ? 0 : -1;
}
