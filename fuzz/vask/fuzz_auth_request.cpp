// The device's side of authentication: the client's request text, checked against a
// registered device (fixed identity, keys and cloud key).
#include "fuzz_common.h"
#include "vask_server.h"

// Runs the input through vask_cmd_process as a request body, on a fresh session in INIT state tied
// to one server object that is built on the first run and kept for all later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::init_once();
    if (size > 2048)
        return 0;
    static vask_server_s* server = [] {
        auto* sv = new vask_server_s;
        INIT_LIST_HEAD(&sv->session_list);
        sv->max_session_num = 4;
        snprintf(sv->did, sizeof sv->did, "cam-fuzz-01");
        snprintf(sv->key, sizeof sv->key, "00112233445566778899aabbccddeeff");
        sv->token = {1, 2, 3, 4};
        for (int i = 0; i < 32; ++i)
            sv->dev_private_key[i] = (uint8_t)(0x40 + i);
        // Derived from the private bytes 0x40 to 0x5f, so the two keys match.
        crypto_scalarmult_base(sv->dev_public_key, sv->dev_private_key);
        return sv;
    }();
    ppcs_script_reset();
    auto s = fuzz::session(VASK_SESSION_STATUS_INIT);
    s->server = server;
    std::vector<uint8_t> body(data, data + size);
    vask_cmd_process(s.get(), VASK_CMD_AUTHENTICATE_REQ, body.data(), (int)body.size());
    {
        std::lock_guard<std::mutex> lock(server->session_list_lock);
        // The server outlives the run, so a count left here would carry over towards the limit of
        // 4.
        server->session_count = 0;
    }
    return 0;
}
