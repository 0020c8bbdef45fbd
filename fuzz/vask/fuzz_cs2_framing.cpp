// The CS2 framing: the input is the byte stream of one PPCS channel, handed over in
// slices. Byte 0 picks the channel (0-3) and byte 1 the slice size. Channels 1-3 are read
// message by message as the receive threads do; channel 0 runs the whole command thread
// of a session that is authenticating (answer, commands, teardown).
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    if (size < 2 || size > (1u << 16))
        return 0;
    int channel = data[0] & 3;
    size_t slice = (size_t)data[1] + 1;
    ppcs_script_reset();
    ppcs_script_set(channel, data + 2, size - 2, slice);
    if (channel == 0) {
        auto s = fuzz::session(VASK_SESSION_STATUS_AUTHENTICATING);
        s->max_audio_recv_size = s->max_video_recv_size = 4096;
        s->max_audio_send_size = s->max_video_send_size = 4096;
        cs2_command_thread(s);
        return 0;
    }
    auto s = fuzz::session(VASK_SESSION_STATUS_NORMAL);
    int buf_size = channel == 1 ? CS2_RDT_BUF : 2048;
    std::vector<uint8_t> buf((size_t)buf_size);
    for (int i = 0; i < 1000; ++i) {
        int n = cs2_read(s.get(), channel, buf.data(), buf_size);
        if (n < 0)
            break;
        if (n == 0)
            continue;
        if (channel == 1) {
            vask_rdt_process(s.get(), buf.data(), n);
        } else if (n >= (int)sizeof(vask_frame_header_t)) {
            vask_frame_header_t h;
            memcpy(&h, buf.data(), sizeof h);
            vask_video_process(s.get(), &h, buf.data() + sizeof h, n - (int)sizeof h);
        }
    }
    return 0;
}
