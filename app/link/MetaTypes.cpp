/*
 * Makes the record types known to Qt, which must be able to copy them by name before a queued
 * signal can carry them; the names must match the spelling in the signal signatures.
 */
#include "link/MetaTypes.h"

#include "cloud/CamPropSet.h"
#include "cloud/CloudRecords.h"
#include "core/LanguagePack.h"
#include "media/frame/FrameRecords.h"
#include "link/VuCameraClient.h"

#include <QMetaType>
#include <QVector>

#include <cstdint>

void registerMetaTypes()
{
    qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<FrameInfo>("FrameInfo");
    qRegisterMetaType<CamPropSet>("CamPropSet");
    qRegisterMetaType<PlayStatus>("PlayStatus");
    qRegisterMetaType<DravoCameraStat>("DravoCameraStat");
    qRegisterMetaType<LanguagePack>("LanguagePack");
}
