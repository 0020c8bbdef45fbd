// The client's side of authentication: the device's answer text.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    if (size > 2048)
        return 0;
    auto s = fuzz::session(VASK_SESSION_STATUS_AUTHENTICATING);
    std::vector<uint8_t> body(data, data + size);
    vask_cmd_process(s.get(), VASK_CMD_AUTHENTICATE_RESP, body.data(), (int)body.size());
    return 0;
}
