// The cloud's vendor reply, read as both roles read it: vendor, force, key and sign,
// vendor parameters and the device's cloud key; then, from byte 0 on, the client's whole
// reply processing for a session just opened (bit 0: the session's external flag), up to
// the transport's connect, which is not started.
#include "fuzz_common.h"

#include <cjson/cJSON.h>

namespace {

void* g_rpc_id = nullptr;
int rpc_send(void* id, const char*, const char*)
{
    g_rpc_id = id;
    return 0;
}
int on_connect(vask_session_t*, void**) { return 0; }
int on_disconnect(vask_session_t*, vask_error_e, void*) { return 0; }
void on_media(vask_session_t*, vask_frame_header_t*, void*, void*) {}
int on_error(vask_session_t*, vask_error_e, void*) { return 0; }
void on_cmd(vask_session_t*, vask_cmd_e, void*, unsigned int, void*) {}
int statistics(vask_session_t*, void*, int) { return 0; }
void on_rdt(vask_session_t*, void*, uint32_t, void*) {}

void readers(const char* text, size_t size)
{
    vask_json_get_vendor(text, size);
    vask_json_get_force(text, size);
    char key[VASK_DID_SIZE];
    if (vask_json_get_p2pkey(text, size, key) == 0 && strnlen(key, sizeof key) >= sizeof key)
        abort();
    const char *pub = nullptr, *sign = nullptr;
    cJSON* ks = vask_json_get_key_sign(text, size, &pub, &sign);
    if (ks && (!pub || !sign))
        abort();
    vask_json_put(ks);
    for (const char* name : {"p2p_id", "init_string", "tutk_master_region", "license", "crc_key"}) {
        const char* v = nullptr;
        cJSON* t = vask_json_get_vendor_params(text, size, name, &v);
        if (v)
            (void)strlen(v);
        vask_json_put(t);
    }
    uint64_t channel = 0;
    vask_json_get_auth_result(text, size, &channel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    static bool registered = [] {
        register_vask_client_callback(rpc_send, on_connect, on_disconnect, on_media, on_media, on_error, on_cmd,
                                      statistics, on_rdt);
        return true;
    }();
    (void)registered;
    if (size < 1 || size > 8192)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    readers(text, size - 1);

    std::string did = "cam-fuzz-01", model = "kvo.camera.fuzz";
    vask_device_info_t dev{};
    dev.did = &did[0];
    dev.model = &model[0];
    vask_client_config_t cfg{};
    cfg.external_flag = data[0] & 1;
    g_rpc_id = nullptr;
    vask_session_t* s = vask_client_session_open(&dev, &cfg);
    if (!s || !g_rpc_id)
        abort();
    s->connecting_break = 1;  // as if closed meanwhile: the dispatch runs, no transport connects
    // The reply is not NUL-terminated: the length given is all that may be read.
    std::vector<char> copy(text, text + size - 1);
    vask_rpc_process(g_rpc_id, copy.data(), (unsigned)copy.size());
    vask_client_session_close(s);
    return 0;
}
