// One element of the downloaded device-profile list, as the list reader turns it into
// a record: the 64-bit builds come as numbers or as decimal texts, signed or unsigned.
#include "fuzz_common.h"

#include "core/DeviceProfile.h"

#include <QJsonArray>

namespace {

// What a decimal text must read as: its signed value, or the bit pattern of its unsigned
// one above the signed range, or 0 when it is neither.
qint64 expectedFromText(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (ok)
        return n;
    const quint64 u = text.trimmed().toULongLong(&ok);
    return ok ? qint64(u) : 0;
}

void checkBuild(const QJsonValue &source, qint64 read)
{
    if (source.isString())
        FUZZ_CHECK(read == expectedFromText(source.toString()));
    else if (!source.isDouble())
        FUZZ_CHECK(read == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quietQt();
    if (size > (64u << 10))
        return 0;
    // The element alone, and inside a list as the file carries it.
    bool wellFormed = false;
    const QJsonObject element = fuzz::replyObject(data, size, &wellFormed);
    const DeviceProfile p = deviceProfileFromJson(element);
    FUZZ_CHECK(p.model == element.value(QLatin1String("model")).toString());
    checkBuild(element.value(QLatin1String("vask_version")), p.vask_version);
    checkBuild(element.value(QLatin1String("full_encrypt")), p.full_encrypt);

    const QByteArray list = "{\"devices\":[" + QByteArray(reinterpret_cast<const char *>(data), int(size)) + "]}";
    QJsonArray devices;
    QString problem;
    if (wellFormed) {
        __lsan::ScopedDisabler qtReader;
        if (parseDeviceProfiles(list, devices, problem))
            for (const QJsonValue &d : devices)
                (void)deviceProfileFromJson(d);
    }
    return wellFormed ? 0 : -1;
}
