// Shared set-up of the session-library fuzz targets: a quiet log and sessions in the
// state each receive path expects, keyed with a fixed shared key.
#pragma once

#include "ppcs_script.h"
#include "vask_internal.h"

#include <cstring>
#include <sodium.h>

namespace fuzz {

inline void init_once()
{
    static bool done = [] {
        if (sodium_init() < 0)
            abort();
        vask_log_set_level((vask_log_level_e)(VASK_LOG_LEVEL_MAX + 1));  // nothing is written
        return true;
    }();
    (void)done;
}

inline std::shared_ptr<vask_session_s> session(int status, int vendor = VENDOR_CS2_NETWORK)
{
    auto s = std::make_shared<vask_session_s>();
    s->self = s;
    s->status = status;
    s->vendor = vendor;
    s->sid = 3;
    for (int i = 0; i < VASK_KEY_LEN; ++i)
        s->chacha20_share_key[i] = (uint8_t)(i * 5 + 1);
    return s;
}

// The input as the peer would have sent it: nonce + ciphertext under the session's key.
inline std::vector<uint8_t> sealed(const vask_session_s& s, const uint8_t* data, size_t n)
{
    std::vector<uint8_t> out(n + VASK_NONCE_LEN);
    unsigned int nonce = 0;
    vask_encrypt(data, (unsigned)n, out.data(), (unsigned)out.size(), &nonce, s.chacha20_share_key);
    return out;
}

}  // namespace fuzz
