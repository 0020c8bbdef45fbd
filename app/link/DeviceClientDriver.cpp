/*
 * Builds the driver base without a parent, ignoring both constructor arguments.
 */
#include "link/DeviceClientDriver.h"

DeviceClientDriver::DeviceClientDriver(VuCameraClient *, QObject *)
    : QObject(nullptr)
{
}

DeviceClientDriver::~DeviceClientDriver() = default;
