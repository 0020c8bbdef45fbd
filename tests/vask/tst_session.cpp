// Real sessions to the camera peer in another process over the TUTK stand-in: callbacks
// with their user data, commands, media and RDT both ways byte-exact, malformed messages,
// failed authentication, the end of a session and the threads left behind.
#include "vask_test_support.h"

using namespace vt;

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new ClientEnv);

int g_marker = 0;
void* const kUserData = &g_marker;

std::vector<uint8_t> pattern(size_t n, unsigned seed)  // the peer's payloads
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 31 + seed * 7 + (i >> 8));
    return v;
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class VaskSession : public ::testing::Test {
protected:
    std::thread replier;
    vask_session_t* s = nullptr;

    void SetUp() override
    {
        rec().reset();
        rec().store_user_data = kUserData;
    }
    void TearDown() override
    {
        if (replier.joinable())
            replier.join();
    }
    // Opens a session to the peer and hands the vendor reply back on another thread.
    vask_session_t* open(const std::string& uid, const std::string& text = "", vask_client_config_t* cfg = nullptr)
    {
        auto dev = device(uid);
        s = vask_client_session_open(&dev, cfg);
        EXPECT_NE(s, nullptr);
        void* id = nullptr;
        {
            std::lock_guard<std::mutex> l(rec().m);
            id = rec().rpc_ids.back();
        }
        replier = answer_async(id, text.empty() ? reply(1, uid) : text);
        return s;
    }
    // Sends while the transport channel is still being set up after on_connect.
    template <class F> int send_when_ready(F f, int not_ready)
    {
        int r = not_ready;
        wait_until([&] { return (r = f()) != not_ready; }, 20000);
        return r;
    }
    void expect_disconnect_last(int code)
    {
        ASSERT_TRUE(rec().wait_kind("disconnect"));
        std::lock_guard<std::mutex> l(rec().m);
        ASSERT_FALSE(rec().events.empty());
        EXPECT_EQ(rec().events.back().kind, "disconnect") << "on_disconnect is the last callback";
        EXPECT_EQ(rec().events.back().code, code);
        EXPECT_EQ(rec().events.back().user_data, kUserData);
    }
};

TEST_F(VaskSession, CommandsMediaAndRdtBothWays)
{
    Peer peer(unique_uid("FULL"));
    open(peer.uid);
    ASSERT_TRUE(rec().wait_kind("connect"));
    auto c = rec().of("connect")[0];
    EXPECT_EQ(c.session, s);
    EXPECT_EQ(c.user_data, nullptr) << "no user data before on_connect";

    // Commands both ways: the peer answers a request under its response id.
    const std::string q = "{\"quality\":2}";
    EXPECT_EQ(vask_cmd_send(s, VASK_CMD_DEVINFO_REQ, (void*)q.data(), (unsigned)q.size()), 0);
    ASSERT_TRUE(rec().wait_kind("cmd"));
    auto cmd = rec().of("cmd")[0];
    EXPECT_EQ(cmd.cmd, (uint32_t)VASK_CMD_DEVINFO_RESP);
    EXPECT_EQ(cmd.data, bytes(q));
    EXPECT_EQ(cmd.user_data, kUserData);
    EXPECT_EQ(cmd.session, s);

    // Video start: three video frames (the first an I-frame), two audio frames and a command.
    EXPECT_EQ(vask_cmd_send(s, VASK_CMD_VIDEO_START, nullptr, 0), 0);
    ASSERT_TRUE(rec().wait([] { return rec().count("video") >= 3 && rec().count("audio") >= 2 && rec().count("cmd") >= 2; }));
    auto video = rec().of("video");
    const size_t vlen[] = {1000, 5000, 20000};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(video[i].header.length, vlen[i]);
        EXPECT_EQ(video[i].header.sequence, i);
        EXPECT_EQ(video[i].header.flags, i == 0 ? 1u : 0u);
        EXPECT_EQ(video[i].header.codec_id, 78u);
        EXPECT_EQ(video[i].header.timestamp, 1000u + i);
        EXPECT_EQ(video[i].data, pattern(vlen[i], i + 1)) << "video frame " << i;
        EXPECT_EQ(video[i].user_data, kUserData);
    }
    auto audio = rec().of("audio");
    EXPECT_EQ(audio[0].data, pattern(160, 4));
    EXPECT_EQ(audio[1].data, pattern(320, 5));
    EXPECT_EQ(audio[1].header.codec_id, 138u);
    EXPECT_EQ(rec().of("cmd")[1].data, bytes("{\"peer\":1}"));

    // Media to the camera, decrypted on its side byte for byte.
    auto out_video = pattern(3000, 11);
    vask_frame_header_t h{};
    h.length = (uint32_t)out_video.size();
    h.codec_id = 78;
    h.sequence = 5;
    h.flags = 1;
    EXPECT_EQ(send_when_ready([&] { return vask_video_send(s, &h, out_video.data()); }, VASK_ERR_ABORTED), 0);
    EXPECT_EQ(h.length, 3000u) << "the caller's header is not changed";
    auto out_audio = pattern(160, 12);
    h.length = 160;
    h.flags = 0;
    EXPECT_EQ(vask_audio_send(s, &h, out_audio.data()), 0);

    // RDT both ways: the peer echoes every message; 2048 bytes is the largest.
    auto r1 = pattern(2048, 13), r2 = bytes("hello rdt");
    EXPECT_EQ(send_when_ready([&] { return vask_rdt_send(s, r1.data(), (unsigned)r1.size()); }, VASK_ERR_NOT_INITIALIZED), 0);
    EXPECT_EQ(vask_rdt_send(s, r2.data(), (unsigned)r2.size()), 0);
    ASSERT_TRUE(rec().wait_kind("rdt", 2));
    auto rdt = rec().of("rdt");
    EXPECT_EQ(rdt[0].data, r1);
    EXPECT_EQ(rdt[1].data, r2);
    EXPECT_EQ(rdt[0].user_data, kUserData);

    ASSERT_TRUE(wait_until([&] { return peer.lines("appaudioplain").size() >= 1; }));
    EXPECT_EQ(peer.lines("appvideoplain"), std::vector<std::string>{hex(out_video)});
    EXPECT_EQ(peer.lines("appaudioplain"), std::vector<std::string>{hex(out_audio)});
    EXPECT_EQ(peer.lines("rdtplain"), (std::vector<std::string>{hex(r1), hex(r2)}));
    auto vh = unhex(peer.lines("appvideohdr")[0]);
    ASSERT_EQ(vh.size(), 32u);
    EXPECT_EQ(vh[0] | vh[1] << 8, 3008) << "on the wire the header carries the encrypted length";

    // Buffer queries of the application's own AV server channel.
    int v = -1;
    EXPECT_EQ(vask_session_query(s, VASK_QUERY_CMD_VIDEO_SEND_GET_BUFFER_MAX_SIZE, &v), 0);
    EXPECT_GT(v, 0);

    // Reports: one connection report with code 0, one first frame and one full time report.
    ASSERT_TRUE(rec().wait_report("firstFrames"));
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_TRUE(report_has(conn[0], "cameraConnections", {"retryCount", "code", "cost", "preload", "common"}));
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "code"), 0);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "preload"), 0);
    auto ff = rec().reports_of("firstFrames");
    ASSERT_EQ(ff.size(), 1u);
    EXPECT_TRUE(report_has(ff[0], "firstFrames", {"code", "cost", "common"}));
    // The peer takes a few ms to answer, so both costs are above 0 and the full time is sent.
    const double connect_cost = report_number(conn[0], "cameraConnections", "cost");
    const double iframe_cost = report_number(ff[0], "firstFrames", "cost");
    EXPECT_GE(connect_cost, 5);
    EXPECT_GE(iframe_cost, 20);
    ASSERT_TRUE(rec().wait_report("camerafulltime"));
    auto ft = rec().reports_of("camerafulltime");
    ASSERT_EQ(ft.size(), 1u);
    EXPECT_TRUE(report_has(ft[0], "camerafulltime", {"cost", "cost_rpc", "preload", "common"}));
    const double rpc_cost = report_number(ft[0], "camerafulltime", "cost_rpc");
    EXPECT_GE(rpc_cost, 0);
    EXPECT_EQ(report_number(ft[0], "camerafulltime", "cost"), rpc_cost + connect_cost + iframe_cost);
    EXPECT_NE(conn[0].find("\"channelId\":77,"), std::string::npos) << "channel of the authentication answer";
    EXPECT_NE(conn[0].find("\"linkType\":\"vlan\""), std::string::npos) << "the stand-in connects over the LAN";

    EXPECT_EQ(vask_client_session_close(s), 0);
    EXPECT_EQ(rec().count("disconnect"), 1u);
    expect_disconnect_last(VASK_ERR_CLOSE_BY_LOCAL);
    EXPECT_TRUE(library_threads().empty()) << "threads left after close";
    EXPECT_TRUE(rec().error_codes().empty());
    EXPECT_TRUE(peer.wait_exit());
}

// A pre-opened reply connects without a cloud call; its reports say so ("preload" 1, no rpc
// cost). One that fails after its command thread started fails the open through the close
// path, which joins that thread.
TEST_F(VaskSession, ConnectsFromThePreopenCache)
{
    Peer peer(unique_uid("PRE")), zero(unique_uid("PREZ"));
    std::atomic<int> answered{0};
    rec().rpc_hook = [&](void* id, const char*, const char* params) {
        bool is_zero = std::string(params).find(zero.uid) != std::string::npos;
        std::string text = is_zero ? reply(1, zero.uid, "result", std::string(64, '0')) : reply(1, peer.uid);
        invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size());
        answered++;
        return 0;
    };
    std::vector<char> did(peer.uid.begin(), peer.uid.end()), zdid(zero.uid.begin(), zero.uid.end());
    did.push_back('\0');
    zdid.push_back('\0');
    char* dids[] = {zdid.data(), did.data()};
    vask_client_session_preopen(dids, 2);
    ASSERT_TRUE(wait_until([&] { return answered.load() == 2; }, 10000));
    EXPECT_TRUE(rec().events.empty()) << "a pre-open reply only fills the cache";
    rec().rpc_hook = nullptr;

    auto zdev = device(zero.uid);
    EXPECT_EQ(vask_client_session_open(&zdev, nullptr), nullptr) << "an all-zero shared key fails the open";
    auto codes = rec().error_codes();
    ASSERT_FALSE(codes.empty());
    for (int c : codes)
        EXPECT_EQ(c, VASK_ERR_AUTHORIZED);
    for (auto& n : library_threads())
        EXPECT_EQ(n, "session_preopen") << "the failed open left its threads running";
    EXPECT_EQ(rec().count("connect") + rec().count("disconnect"), 0u);
    rec().reset();
    rec().store_user_data = kUserData;

    auto dev = device(peer.uid);
    s = vask_client_session_open(&dev, nullptr);  // connects on this thread, from the cache
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(rec().rpc_ids.empty()) << "no cloud call for the open";
    ASSERT_TRUE(rec().wait_kind("connect"));
    EXPECT_EQ(vask_cmd_send(s, VASK_CMD_VIDEO_START, nullptr, 0), 0);
    ASSERT_TRUE(rec().wait_report("camerafulltime"));
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "preload"), 1);
    auto ft = rec().reports_of("camerafulltime");
    ASSERT_EQ(ft.size(), 1u);
    EXPECT_EQ(report_number(ft[0], "camerafulltime", "preload"), 1);
    EXPECT_EQ(report_number(ft[0], "camerafulltime", "cost_rpc"), 0);
    vask_client_session_close(s);
    expect_disconnect_last(VASK_ERR_CLOSE_BY_LOCAL);
    for (auto& n : library_threads())
        EXPECT_EQ(n, "session_preopen") << "only the pre-open thread may still be sleeping";
    // It forgets its placeholders some 8 s after its last request, then ends.
    EXPECT_TRUE(wait_until([] { return library_threads().empty(); }, 15000));
}

TEST_F(VaskSession, CloseInsideOnDisconnect)
{
    Peer peer(unique_uid("HANG"));
    rec().close_in_disconnect = true;
    vask_client_config_t cfg{};
    cfg.max_audio_send_size = -1;  // a negative size is kept: audio to the camera is off
    open(peer.uid, "", &cfg);
    ASSERT_TRUE(rec().wait_kind("connect"));
    std::vector<uint8_t> pcm(160);
    vask_frame_header_t h{};
    h.length = (uint32_t)pcm.size();
    EXPECT_EQ(vask_audio_send(s, &h, pcm.data()), VASK_ERR_FUNCTION_DISABLE);
    const std::string bye = "hangup";
    EXPECT_EQ(vask_cmd_send(s, VASK_CMD_MOTOR_REQ, (void*)bye.data(), (unsigned)bye.size()), 0);
    expect_disconnect_last(VASK_ERR_CLOSE_BY_REMOTE);
    EXPECT_EQ(rec().count("disconnect"), 1u);
    EXPECT_TRUE(rec().error_codes().empty()) << "codes up to 2 give no on_error";
    EXPECT_TRUE(wait_until([] { return library_threads().empty(); })) << "the detached command thread ends";
    EXPECT_TRUE(peer.wait_exit());
}

TEST_F(VaskSession, ShortMediaAndRdtAreDroppedWithAnError)
{
    Peer peer(unique_uid("SHRT"));
    open(peer.uid);
    ASSERT_TRUE(rec().wait_kind("connect"));
    for (const char* fault : {"short_video", "short_rdt"}) {
        SCOPED_TRACE(fault);
        size_t before = rec().count("error");
        // The RDT channel must be up before the peer can send on it.
        if (std::string(fault) == "short_rdt") {
            auto m = bytes("x");
            ASSERT_EQ(send_when_ready([&] { return vask_rdt_send(s, m.data(), 1); }, VASK_ERR_NOT_INITIALIZED), 0);
            ASSERT_TRUE(rec().wait_kind("rdt"));
        }
        EXPECT_EQ(vask_cmd_send(s, VASK_CMD_MOTOR_REQ, (void*)fault, (unsigned)strlen(fault)), 0);
        ASSERT_TRUE(rec().wait_kind("error", before + 1));
        EXPECT_EQ(rec().of("error").back().code, VASK_ERR_FRAME_DECRYPTO);
        EXPECT_EQ(rec().of("error").back().user_data, kUserData);
    }
    // A media frame that fails is also reported; an RDT message is only dropped.
    ASSERT_TRUE(rec().wait_report("errors"));
    auto errs = rec().reports_of("errors");
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_TRUE(report_has(errs[0], "errors", {"errorCode", "common"}));
    EXPECT_EQ(report_number(errs[0], "errors", "errorCode"), VASK_ERR_FRAME_DECRYPTO);
    // The session goes on.
    const std::string ping = "ping";
    size_t cmds = rec().count("cmd");
    EXPECT_EQ(vask_cmd_send(s, VASK_CMD_MOTOR_REQ, (void*)ping.data(), (unsigned)ping.size()), 0);
    ASSERT_TRUE(rec().wait_kind("cmd", cmds + 1));
    EXPECT_EQ(rec().of("cmd").back().data, bytes(ping));
    EXPECT_EQ(rec().count("disconnect"), 0u);
    vask_client_session_close(s);
    expect_disconnect_last(VASK_ERR_CLOSE_BY_LOCAL);
}

// A command the camera sends under a wire id other than the usual one is decrypted and
// handed to on_cmd like any other: its command id, not the wire id, says what it is.
TEST_F(VaskSession, CommandsUnderOtherWireIdsReachTheApplication)
{
    Peer peer(unique_uid("WIRE"));
    open(peer.uid);
    ASSERT_TRUE(rec().wait_kind("connect"));
    const std::string ask = "other_wire";
    EXPECT_EQ(vask_cmd_send(s, VASK_CMD_MOTOR_REQ, (void*)ask.data(), (unsigned)ask.size()), VASK_NO_ERROR);
    ASSERT_TRUE(rec().wait_kind("cmd", 2));
    auto cmds = rec().of("cmd");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].cmd, (uint32_t)VASK_CMD_DEVINFO_RESP);
    EXPECT_EQ(cmds[0].data, bytes("{\"wire\":4098}"));
    EXPECT_EQ(cmds[1].cmd, 0x7001u);
    EXPECT_EQ(cmds[1].data, bytes("{\"wire\":513}"));
    EXPECT_EQ(cmds[1].user_data, kUserData);
    EXPECT_TRUE(rec().error_codes().empty());
    vask_client_session_close(s);
    expect_disconnect_last(VASK_ERR_CLOSE_BY_LOCAL);
}

TEST_F(VaskSession, MalformedMessagesThatEndTheSession)
{
    struct Row {
        const char* fault;
        int code;
    } rows[] = {
        {"short_cmd", VASK_ERR_FRAME_DECRYPTO},  // shorter than nonce + id
        {"big_rdt", VASK_ERR_ABORTED},           // RDT length prefix of 2113
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        rec().reset();
        rec().store_user_data = kUserData;
        if (replier.joinable())
            replier.join();
        Peer peer(unique_uid("MALF"));
        open(peer.uid);
        ASSERT_TRUE(rec().wait_kind("connect"));
        if (std::string(r.fault) == "big_rdt") {
            auto m = bytes("x");
            ASSERT_EQ(send_when_ready([&] { return vask_rdt_send(s, m.data(), 1); }, VASK_ERR_NOT_INITIALIZED), 0);
            ASSERT_TRUE(rec().wait_kind("rdt"));
        }
        EXPECT_EQ(vask_cmd_send(s, VASK_CMD_MOTOR_REQ, (void*)r.fault, (unsigned)strlen(r.fault)), 0);
        expect_disconnect_last(r.code);
        EXPECT_EQ(rec().error_codes(), std::vector<int>{r.code});
        auto errs = rec().reports_of("errors");
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(report_number(errs[0], "errors", "errorCode"), r.code);
        vask_client_session_close(s);
        EXPECT_EQ(rec().count("disconnect"), 1u);
        EXPECT_TRUE(library_threads().empty());
    }
}

TEST_F(VaskSession, RefusedAuthentication)
{
    Peer peer(unique_uid("AUTH"), {"auth-fail"});
    open(peer.uid);
    ASSERT_TRUE(rec().wait_kind("error"));
    if (replier.joinable())
        replier.join();
    EXPECT_EQ(rec().error_codes(), std::vector<int>{VASK_ERR_AUTHORIZED});
    EXPECT_EQ(rec().count("connect"), 0u);
    vask_client_session_close(s);
    EXPECT_EQ(rec().count("disconnect"), 0u) << "a session that never connected has no on_disconnect";
    ASSERT_TRUE(rec().wait_report("cameraConnections"));
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "code"), VASK_ERR_AUTHORIZED);
}

TEST_F(VaskSession, LowOrderDeviceKeyFailsAuthentication)
{
    Peer peer(unique_uid("ZERO"));
    open(peer.uid, reply(1, peer.uid, "result", std::string(64, '0')));
    replier.join();
    ASSERT_TRUE(rec().wait([] { return rec().count("error") >= 1; }));
    auto codes = rec().error_codes();
    ASSERT_FALSE(codes.empty());
    for (int c : codes)
        EXPECT_EQ(c, VASK_ERR_AUTHORIZED);
    EXPECT_EQ(rec().count("connect"), 0u);
    EXPECT_TRUE(peer.lines("auth").empty()) << "nothing was sent under an all-zero key";
    vask_client_session_close(s);
    EXPECT_TRUE(library_threads().empty());
}

TEST_F(VaskSession, RefusedOnConnectEndsTheSession)
{
    Peer peer(unique_uid("RFSE"));
    rec().connect_result = -1;
    open(peer.uid);
    expect_disconnect_last(VASK_ERR_CLOSE_BY_LOCAL);
    EXPECT_EQ(rec().count("connect"), 1u);
    vask_client_session_close(s);
    EXPECT_EQ(rec().count("disconnect"), 1u);
}

// The cloud's sign is the device's consent to this application key: it goes to the device
// and nowhere else, not even into the most talkative log.
TEST_F(VaskSession, SignStaysOutOfTheLog)
{
    std::string path = std::string(getenv("TMPDIR")) + "/sign.log";
    fclose(fopen(path.c_str(), "w"));
    ASSERT_EQ(vask_log_set_path(path.c_str()), 0);
    vask_log_set_level(VASK_LOG_VERBOSE);
    Peer peer(unique_uid("SIGN"));
    open(peer.uid);
    ASSERT_TRUE(rec().wait_kind("connect"));
    vask_client_session_close(s);
    vask_log_set_level(VASK_LOG_INFO);
    std::ifstream f(path);
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(keys().pk_hex), std::string::npos) << "the log was not written";
    EXPECT_EQ(log.find(keys().sign_hex), std::string::npos) << log;
}

}  // namespace
