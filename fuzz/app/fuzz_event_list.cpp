// A page of the cloud event list, and the names its clips' segments are cached under.
#include "fuzz_common.h"

#include "cloud/EventMedia.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quietQt();
    if (size > (1u << 20))
        return 0;
    bool ok = true, wellFormed = false;
    const EventListPage page = parseEventList(fuzz::replyObject(data, size, &wellFormed), ok);
    FUZZ_CHECK(ok || page.events.isEmpty());
    const QString folder = QStringLiteral("/cache/clips");
    int index = 0;
    for (const CloudEvent &e : page.events) {
        // A file id from the cloud never names a file outside the folder.
        const QString path = segmentFilePath(folder, e.fileId, index++);
        if (path.isEmpty())
            continue;
        const QString name = path.mid(folder.size() + 1);
        FUZZ_CHECK(path.startsWith(folder + QLatin1Char('/')) && !name.contains(QLatin1Char('/'))
                    && !name.startsWith(QLatin1Char('.')));
    }
    return wellFormed ? 0 : -1;
}
