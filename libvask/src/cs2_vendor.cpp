// CS2 PPCS transport: not built yet. Sessions whose vendor reply names CS2 fail with
// VASK_ERR_NOT_SUPPORT_VENDOR until the transport plugs into cs2_client_ops.
#include "vask_internal.h"

int cs2_client_init(void) { return 0; }

void cs2_client_finish(void) {}
