#include "link/LibTutk.h"

#include "tutk_api.h"

#include <QtGlobal>

int LibTutk::initialize()
{
    // ffmpeg 5 registers its codecs by itself; nothing to do for the first step.
    avClientSetMaxBufSize(5000);
    int r = IOTC_Initialize2(0);
    if (r != 0) {
        qWarning("IOTCAPIs_Device exit[%d]...", r);
        return r;
    }
    r = avInitialize(128);
    if (r < 0) {
        qWarning("avInitialize err[%d]...", r);
        return r;
    }
    r = RDT_Initialize();
    if (r <= 0)
        qWarning("RDT_Initialize err[%d]...", r);
    return r;
}

int LibTutk::deInitialize()
{
    RDT_DeInitialize();
    avDeInitialize();
    return IOTC_DeInitialize();
}
