// Device role of the session protocol: not built yet. Registration is refused, so no
// device-side session ever exists.
#include "vask_internal.h"

int vask_server_init(vask_device_info_t*, vask_server_config_t*)
{
    VLOGE("vask_server_init: the device role is not available in this build\n");
    return -1;
}

void vask_server_finish(void) {}

void vask_server_session_close(vask_session_t*) {}
