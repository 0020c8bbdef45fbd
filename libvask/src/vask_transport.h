// The transports as the protocol core sees them: one table of operations per vendor, the
// one place a vendor is mapped to its transport, and the core's entry points that the
// transports call for authentication and every received message.
#ifndef VASK_TRANSPORT_H
#define VASK_TRANSPORT_H

#include "vask_session.h"

struct vask_transport_ops {
    const char* name;
    // The vendor parameter beside "p2p_id" that connect takes, and whether it must be there.
    const char* extra_param;
    bool extra_required;
    int (*connect)(vask_session_t* s, const char* p2p_id, const char* extra, const char* dev_public_hex,
                   const char* sign_hex);
    int (*connect_break)(vask_session_t* s);
    int (*session_destroy)(vask_session_t* s);
    int (*send_av)(vask_session_t* s, vask_frame_header_t* header, const void* data, int is_video);
    int (*send_command)(vask_session_t* s, int wire_id, const void* body, unsigned int length);
    int (*rdt_send)(vask_session_t* s, const void* data, unsigned int length);
    int (*local_status)(vask_session_t* s, int query);
};

// The transport of a vendor, NULL for one the library does not serve.
const vask_transport_ops* vask_transport_of(int vendor);
// The same, logging a refusal ("Can't support ...") for a send, receive or query.
const vask_transport_ops* vask_transport_for(int vendor);
const char* vask_get_support_vendor_string(void);

extern const vask_transport_ops tutk_client_ops;
extern const vask_transport_ops cs2_client_ops;
int tutk_client_init(void);
void tutk_client_finish(void);
int cs2_client_init(void);
void cs2_client_finish(void);

// --- the protocol core, called by the transports of both roles ---
int vask_authorized_send(vask_session_t* s, const char* dev_public_hex, const char* sign_hex);
int vask_cmd_process(vask_session_t* s, int cmd, uint8_t* data, int len);
void vask_video_process(vask_session_t* s, vask_frame_header_t* header, uint8_t* buf, int len);
void vask_audio_process(vask_session_t* s, vask_frame_header_t* header, uint8_t* buf, int len);
int vask_rdt_process(vask_session_t* s, uint8_t* data, int len);
void vask_first_iframe_rule(vask_session_t* s, const vask_frame_header_t* header);

// Vendor reply cache (filled by pre-open).
bool vask_cache_exists(void);
void vask_cache_make(void);
void vask_cache_insert(const char* did, const uint8_t* pub, const uint8_t* priv, const char* msg, size_t len);
void vask_cache_remove(const char* did);
// Copies a cached reply and key pair; returns an owned text (vask_free) or NULL.
char* vask_cache_lookup(const char* did, uint8_t* pub, uint8_t* priv);
void vask_cache_dump(void);

#endif
