// Received video and audio frames: a 32-byte frame header, then the payload, delivered
// decrypted (first byte even) or as raw wire bytes (odd); bit 1 picks audio.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    if (size < 1 + sizeof(vask_frame_header_t) || size > (1u << 20))
        return 0;
    auto s = fuzz::session(VASK_SESSION_STATUS_NORMAL);
    vask_frame_header_t h;
    memcpy(&h, data + 1, sizeof h);
    const uint8_t* p = data + 1 + sizeof h;
    size_t n = size - 1 - sizeof h;
    std::vector<uint8_t> buf = (data[0] & 1) ? std::vector<uint8_t>(p, p + n) : fuzz::sealed(*s, p, n);
    if (data[0] & 2)
        vask_audio_process(s.get(), &h, buf.data(), (int)buf.size());
    else
        vask_video_process(s.get(), &h, buf.data(), (int)buf.size());
    return 0;
}
