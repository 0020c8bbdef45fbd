// Received commands: the decrypted command id and parameters (first byte 0), or the raw
// wire body of any wire id (first byte 1: the next four bytes are the wire id).
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    if (size < 1 || size > 4096)
        return 0;
    auto s = fuzz::session(VASK_SESSION_STATUS_NORMAL);
    if (data[0] == 0) {
        auto wire = fuzz::sealed(*s, data + 1, size - 1);
        vask_cmd_process(s.get(), VASK_CMD_MAX, wire.data(), (int)wire.size());
    } else if (size >= 5) {
        int id = (int)((uint32_t)data[1] << 24 | data[2] << 16 | data[3] << 8 | data[4]);
        std::vector<uint8_t> body(data + 5, data + size);
        vask_cmd_process(s.get(), id, body.data(), (int)body.size());
    }
    return 0;
}
