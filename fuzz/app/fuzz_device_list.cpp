// The cloud's camera list.
#include "fuzz_common.h"

#include "cloud/CloudRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quietQt();
    if (size > (1u << 20))
        return 0;
    bool ok = true, wellFormed = false;
    const QList<DravoCameraStat> cameras = parseDeviceList(fuzz::replyObject(data, size, &wellFormed), ok);
    FUZZ_CHECK(ok || cameras.isEmpty());
    // Only cameras of a family the program shows get through.
    for (const DravoCameraStat &c : cameras)
        FUZZ_CHECK(acceptCameraModel(c.model));
    return wellFormed ? 0 : -1;
}
