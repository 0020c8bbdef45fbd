// CS2 transport, device role: not built yet (the device role refuses to start).
#include "vask_internal.h"
