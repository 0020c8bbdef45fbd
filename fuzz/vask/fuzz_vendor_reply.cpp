// The cloud's vendor reply, read as both roles read it: vendor, force, key and sign,
// vendor parameters and the device's cloud key.
#include "fuzz_common.h"

#include <cjson/cJSON.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    if (size > 8192)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    vask_json_get_vendor(text, size);
    vask_json_get_force(text, size);
    char key[VASK_DID_SIZE];
    if (vask_json_get_p2pkey(text, size, key) == 0 && strnlen(key, sizeof key) >= sizeof key)
        abort();
    const char *pub = nullptr, *sign = nullptr;
    cJSON* ks = vask_json_get_key_sign(text, size, &pub, &sign);
    if (ks && (vask_is_hex_key(pub) != vask_is_hex_key(pub) || !sign))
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
    return 0;
}
