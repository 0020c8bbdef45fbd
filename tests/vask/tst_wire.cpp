// Wire bytes pinned: with libsodium's generator fixed, the key pair and every nonce of the
// library are known, so the test computes with libsodium what the camera must receive.
#include "vask_test_support.h"

#include <iterator>

using namespace vt;

namespace {

const uint8_t kFill = 0xA5;
void fixed_buf(void* buf, size_t n) { memset(buf, kFill, n); }
uint32_t fixed_random() { return 0xA5A5A5A5u; }
const char* fixed_name() { return "fixed"; }
randombytes_implementation fixed_rng = {fixed_name, fixed_random, nullptr, nullptr, fixed_buf, nullptr};

class Env : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(randombytes_set_implementation(&fixed_rng), 0);
        ASSERT_GE(sodium_init(), 0);
        ASSERT_EQ(vask_client_init(), 0);
        register_callbacks();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

std::vector<uint8_t> sealed(const std::vector<uint8_t>& plain, const uint8_t* key)
{
    std::vector<uint8_t> out(8 + plain.size(), kFill);
    crypto_stream_chacha20_xor(out.data() + 8, plain.data(), plain.size(), out.data(), key);
    return out;
}

TEST(VaskWire, KnownAnswersForCommandMediaAndRdt)
{
    rec().reset();
    uint8_t app_sk[32], app_pk[32], key[32];
    memset(app_sk, kFill, 32);
    crypto_scalarmult_base(app_pk, app_sk);
    ASSERT_EQ(crypto_box_beforenm(key, keys().pk, app_sk), 0);

    // Everything logged, to a file: secrets must never appear in it.
    std::string log_path = std::string(getenv("TMPDIR")) + "/wire.log";
    { std::ofstream(log_path.c_str()); }
    ASSERT_EQ(vask_log_set_path(log_path.c_str()), 0);
    vask_log_set_level(VASK_LOG_VERBOSE);

    Peer peer(unique_uid("WIRE"));
    auto dev = device(peer.uid);
    vask_session_t* s = vask_client_session_open(&dev, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(rec().rpc_params.size(), 1u);
    EXPECT_EQ(rec().rpc_params[0], "{\"app_pubkey\":\"" + hex(app_pk, 32) + "\", \"did\":\"" + peer.uid +
                                       "\",\"support_vendors\":\"TUTK_CS2\"}");
    std::thread replier = answer_async(rec().rpc_ids[0], reply(1, peer.uid));
    ASSERT_TRUE(rec().wait_kind("connect"));
    replier.join();

    // Authentication travels in plain text.
    std::string auth = "{\"public_key\":\"" + hex(app_pk, 32) + "\", \"sign\":\"" + keys().sign_hex + "\"}";
    EXPECT_EQ(peer.lines("auth"), std::vector<std::string>{hex(std::vector<uint8_t>(auth.begin(), auth.end()))});

    // Command: nonce, then ChaCha20 of the big-endian id and the params; 12 bytes over the params.
    const std::string params = "{\"k\":2}";
    ASSERT_EQ(vask_cmd_send(s, VASK_CMD_DEVINFO_REQ, (void*)params.data(), (unsigned)params.size()), 0);
    std::vector<uint8_t> plain_cmd = {0x00, 0x00, 0x01, 0x10};
    plain_cmd.insert(plain_cmd.end(), params.begin(), params.end());
    auto expect_cmd = sealed(plain_cmd, key);
    EXPECT_EQ(expect_cmd.size(), params.size() + 12);
    ASSERT_TRUE(rec().wait_kind("cmd"));  // the peer answered, so it logged ours first
    EXPECT_EQ(peer.lines("cmd"), std::vector<std::string>{hex(expect_cmd)});

    // The largest command, 1024 bytes of params, is 1036 bytes on the wire; its answer
    // comes back with all 1024.
    std::vector<uint8_t> big(1024);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)('a' + i % 26);
    ASSERT_EQ(vask_cmd_send(s, VASK_CMD_DEVINFO_REQ, big.data(), (unsigned)big.size()), 0);
    std::vector<uint8_t> plain_big = {0x00, 0x00, 0x01, 0x10};
    plain_big.insert(plain_big.end(), big.begin(), big.end());
    auto expect_big = sealed(plain_big, key);
    ASSERT_EQ(expect_big.size(), 1036u);
    ASSERT_TRUE(rec().wait_kind("cmd", 2));
    ASSERT_EQ(peer.lines("cmd").size(), 2u);
    EXPECT_EQ(peer.lines("cmd")[1], hex(expect_big));
    EXPECT_EQ(rec().of("cmd")[1].data, big);

    // Media frame: nonce + ChaCha20 of the payload, header length grown by 8.
    std::vector<uint8_t> frame(777);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (uint8_t)(i * 13);
    vask_frame_header_t h{};
    h.length = (uint32_t)frame.size();
    h.codec_id = 80;
    h.sequence = 42;
    h.flags = 1;
    h.timestamp = 0x1122334455667788ull;
    h.timestamp_s = 99;
    h.reserve = 7;
    int r = VASK_ERR_ABORTED;
    wait_until([&] { return (r = vask_video_send(s, &h, frame.data())) != VASK_ERR_ABORTED; });
    ASSERT_EQ(r, 0);

    // RDT message: nonce + ChaCha20, carried behind its big-endian length.
    std::vector<uint8_t> msg = {'r', 'd', 't', 0, 1, 2, 3};
    r = VASK_ERR_NOT_INITIALIZED;
    wait_until([&] { return (r = vask_rdt_send(s, msg.data(), (unsigned)msg.size())) != VASK_ERR_NOT_INITIALIZED; });
    ASSERT_EQ(r, 0);

    ASSERT_TRUE(wait_until([&] { return !peer.lines("appvideo").empty() && !peer.lines("rdt").empty(); }));
    EXPECT_EQ(peer.lines("appvideo"), std::vector<std::string>{hex(sealed(frame, key))});
    vask_frame_header_t wire_h = h;
    wire_h.length += 8;
    EXPECT_EQ(peer.lines("appvideohdr"), std::vector<std::string>{hex((const uint8_t*)&wire_h, 32)});
    EXPECT_EQ(peer.lines("rdt"), std::vector<std::string>{hex(sealed(msg, key))});

    vask_client_session_close(s);

    std::ifstream f(log_path);
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(" D] "), std::string::npos) << "debug lines were written";
    EXPECT_EQ(log.find(hex(key, 32)), std::string::npos) << "the shared key is logged";
    EXPECT_EQ(log.find(hex(app_sk, 32)), std::string::npos) << "the private key is logged";
    EXPECT_EQ(log.find("mornat"), std::string::npos) << "the view password is logged";
}

// The same framing pinned to literal bytes for an all-zero key and nonce (ChaCha20 keystream
// of the original 64-bit-nonce variant starts 76 b8 e0 ad a0 f1 3d 90 ...).
TEST(VaskWire, ChaChaVariantIsTheEightByteNonceOne)
{
    uint8_t key[32] = {}, nonce[8] = {}, zero[8] = {}, out[8];
    crypto_stream_chacha20_xor(out, zero, 8, nonce, key);
    EXPECT_EQ(hex(out, 8), "76b8e0ada0f13d90");
}

}  // namespace
