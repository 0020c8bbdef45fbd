// CS2 transport, client role (placeholder table: every operation is refused as unsupported).
#include "vask_internal.h"

static int cs2_client_connect(vask_session_t*, const char*, const char*, const char*, const char*)
{
    VLOGE("CS2 transport is not available in this build\n");
    return VASK_ERR_NOT_SUPPORT_VENDOR;
}

static int cs2_connect_break(vask_session_t*) { return 0; }

static int cs2_session_destroy(vask_session_t* s)
{
    session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    return 0;
}

static int cs2_av_send(vask_session_t*, vask_frame_header_t*, const void*, int) { return VASK_ERR_NOT_SUPPORT_VENDOR; }

static int cs2_cmd_send(vask_session_t*, int, const void*, unsigned int) { return VASK_ERR_NOT_SUPPORT_VENDOR; }

static int cs2_rdt_send(vask_session_t*, const void*, unsigned int) { return VASK_ERR_NOT_SUPPORT_VENDOR; }

static int cs2_local_status(vask_session_t*, int) { return 0; }

const vask_transport_ops cs2_client_ops = {
    "CS2",       cs2_client_connect, cs2_connect_break, cs2_session_destroy,
    cs2_av_send, cs2_cmd_send,       cs2_rdt_send,      cs2_local_status,
};
