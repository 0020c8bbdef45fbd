#pragma once
// What a camera tile knows of its camera when it is first shown; the view and the
// pan/tilt pad keep copies.

#include <QString>

#include "core/DeviceProfile.h"

struct CameraTileInfo
{
    DeviceProfile profile;     // copy of the model's profile
    QString did;
    bool supportMotor = false;
    bool hasSdcard = false;
    int quality = 2;           // saved stream quality
};
