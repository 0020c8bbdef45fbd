// Received reliable-data messages, decrypted (first byte 0) or raw.
#include "fuzz_common.h"

// Hands one message to vask_rdt_process on a fresh NORMAL session; a first byte of 0 seals the
// rest under that session's key, making it the plaintext.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    if (size < 1 || size > 8192)
        return 0;
    auto s = fuzz::session(VASK_SESSION_STATUS_NORMAL);
    std::vector<uint8_t> buf = data[0] == 0 ? fuzz::sealed(*s, data + 1, size - 1)
                                            : std::vector<uint8_t>(data + 1, data + size);
    vask_rdt_process(s.get(), buf.data(), (int)buf.size());
    return 0;
}
