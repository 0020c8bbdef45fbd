// Sessions end to end: this process is the application (client role, the cloud's signed
// vendor call) and runs the stand-in cloud; each camera is kvo-camera (the device role)
// in its own process, registered through the cloud's device route. Over TUTK and CS2:
// commands, video, audio and RDT both ways byte for byte; refused signs and keys; the
// vendor change; a killed, a stopped and a stalled camera.
#include "vask_device_support.h"

#include "p2p_controls.h"
#include "p2p_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace vt;

namespace {

// Vendor calls the cloud has answered so far.
size_t vendor_calls() { return (size_t)Cloud::get().harness.requests("/v2/device/vask_get_vendor").size(); }

std::vector<uint8_t> fill(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(seed + i * 13 + (i >> 7));
    return v;
}

std::string digest_hex(const std::vector<uint8_t>& v)
{
    char b[32];
    snprintf(b, sizeof b, "%llx", (unsigned long long)kvocam::digest(v.data(), v.size()));
    return b;
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool listening(const std::string& p2p_id)
{
    return access((std::string(kvo_p2p_registry_dir()) + "/" + p2p_id).c_str(), F_OK) == 0;
}

// A loopback port that takes connections and never answers them: a connect to a device
// published there hangs in the stand-in's greeting until it is broken off.
struct SilentPort {
    int fd = -1, port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<int> held;
    std::thread t;
    SilentPort()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 16) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
        t = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        held.push_back(c);
                        ++accepted;
                    }
                }
            }
        });
    }
    ~SilentPort()
    {
        stop = true;
        if (t.joinable())
            t.join();
        for (int c : held)
            ::close(c);
        ::close(fd);
    }
};

class DeviceSession : public ClientSessions<::testing::TestWithParam<int>> {
protected:
    // Sends while the transport's channels are still being set up after on_connect.
    template <class F> int until_ready(F f)
    {
        int r = -1;
        wait_until(
            [&] {
                r = f();
                return r != VASK_ERR_ABORTED && r != VASK_ERR_NOT_INITIALIZED;
            },
            20000);
        return r;
    }
    bool wait_connect_of(vask_session_t* s)
    {
        return rec().wait([&] {
            for (auto& e : rec().events)
                if (e.kind == "connect" && e.session == s)
                    return true;
            return false;
        });
    }
    // For wait predicates: the recorder's lock is held.
    static bool has_locked(const std::string& kind, vask_session_t* s)
    {
        for (auto& e : rec().events)
            if (e.kind == kind && e.session == s)
                return true;
        return false;
    }
    std::vector<int> codes_of(const std::string& kind, vask_session_t* s)
    {
        std::vector<int> out;
        for (auto& e : rec().of(kind))
            if (e.session == s)
                out.push_back(e.code);
        return out;
    }
};

std::string vendor_name(const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "TUTK" : "CS2"; }

TEST_P(DeviceSession, CommandsMediaAndRdtFlowBothWaysByteExact)
{
    std::string did = unique_did("e2e");
    Camera cam(did, GetParam(), {"--frames", "30", "--frame-size", "6000", "--fps", "100"});
    ASSERT_TRUE(cam.ready());
    auto sign_m = std::make_shared<std::mutex>();
    auto sign = std::make_shared<std::string>();
    use_cloud_for_rpc([sign_m, sign](QJsonObject& r) {
        std::lock_guard<std::mutex> l(*sign_m);
        *sign = r.value("sign").toString().toStdString();
    });
    vask_session_t* s = open(did);
    ASSERT_TRUE(wait_connect_of(s));
    ASSERT_TRUE(cam.wait("connect 0"));
    // The cloud answered the client with the key the camera registered.
    EXPECT_EQ(Cloud::get().vaskOf(did).value("device_public_key").toString().size(), 64);

    // Commands both ways: the camera answers a request under its response id.
    std::string q = "{\"query\":\"devinfo\",\"n\":1}";
    ASSERT_EQ(vask_cmd_send(s, VASK_CMD_DEVINFO_REQ, (void*)q.data(), (unsigned)q.size()), 0);
    ASSERT_TRUE(rec().wait_kind("cmd"));
    auto cmd = rec().of("cmd")[0];
    EXPECT_EQ(cmd.cmd, (uint32_t)VASK_CMD_DEVINFO_RESP);
    EXPECT_EQ(std::string(cmd.data.begin(), cmd.data.end()), q);
    EXPECT_TRUE(cam.wait("cmd 0 110"));

    // Video and audio from the camera.
    ASSERT_EQ(vask_cmd_send(s, VASK_CMD_VIDEO_START, (void*)"{}", 2), 0);
    ASSERT_TRUE(rec().wait_kind("video", 30));
    ASSERT_TRUE(rec().wait_kind("audio", 30));
    EXPECT_TRUE(frames_intact(rec().of("video"), s, 6000, kvocam::kVideoSalt, 30));
    EXPECT_TRUE(frames_intact(rec().of("audio"), s, 320, kvocam::kAudioSalt, 30));
    ASSERT_TRUE(rec().wait_kind("cmd", 2));
    EXPECT_EQ(rec().of("cmd")[1].cmd, (uint32_t)VASK_CMD_DEVINFO_RESP);

    // Video and audio to the camera, from a small frame up to the largest the send size allows.
    const size_t sizes[] = {1, 1000, 65536, 0x80000 - 64};
    uint32_t seq = 0;
    for (size_t n : sizes) {
        auto payload = fill(n, (uint8_t)seq);
        vask_frame_header_t h{};
        h.length = (uint32_t)n;
        h.sequence = seq;
        h.flags = seq == 0 ? FLAG_FRAME_TYPE_IFRAME : 0;
        EXPECT_EQ(until_ready([&] { return vask_video_send(s, &h, payload.data()); }), 0) << n;
        ASSERT_TRUE(cam.wait("appvideo 0 " + std::to_string(seq) + " ", 1)) << n;
        auto line = cam.with("appvideo 0 " + std::to_string(seq) + " ")[0];
        EXPECT_EQ(line, "appvideo 0 " + std::to_string(seq) + " " + std::to_string(n) + " " + digest_hex(payload));
        ++seq;
    }
    auto audio = fill(640, 7);
    vask_frame_header_t ah{};
    ah.length = 640;
    ah.sequence = 9;
    EXPECT_EQ(until_ready([&] { return vask_audio_send(s, &ah, audio.data()); }), 0);
    ASSERT_TRUE(cam.wait("appaudio 0 9 "));
    EXPECT_EQ(cam.with("appaudio 0 9 ")[0], "appaudio 0 9 640 " + digest_hex(audio));

    // RDT: the camera echoes each message back.
    for (size_t n : {size_t(1), size_t(700), size_t(2048)}) {
        auto msg = fill(n, 0x33);
        size_t before = rec().count("rdt");
        EXPECT_EQ(until_ready([&] { return vask_rdt_send(s, msg.data(), (unsigned)n); }), 0);
        ASSERT_TRUE(cam.wait("rdt 0 " + std::to_string(n) + " "));
        EXPECT_EQ(cam.with("rdt 0 " + std::to_string(n) + " ")[0], "rdt 0 " + std::to_string(n) + " " + digest_hex(msg));
        ASSERT_TRUE(rec().wait_kind("rdt", before + 1));
        EXPECT_EQ(rec().of("rdt").back().data, msg);
    }

    // A second authentication request on the running session is dropped: the session
    // keeps its key and goes on, and the camera does not count it again.
    const char again[] = "{\"public_key\":\"00\", \"sign\":\"00\"}";
    ASSERT_EQ(vask_cmd_send(s, VASK_CMD_AUTHENTICATE_REQ, (void*)again, sizeof again - 1), 0);
    size_t cmds = rec().of("cmd").size();
    ASSERT_EQ(vask_cmd_send(s, VASK_CMD_DEVINFO_REQ, (void*)q.data(), (unsigned)q.size()), 0);
    ASSERT_TRUE(rec().wait_kind("cmd", cmds + 1));
    EXPECT_EQ(rec().of("cmd").back().cmd, (uint32_t)VASK_CMD_DEVINFO_RESP);
    EXPECT_EQ(cam.count("connect "), 1u);
    EXPECT_EQ(cam.count("error "), 0u);
    EXPECT_TRUE(rec().error_codes().empty());

    close(s);
    EXPECT_TRUE(cam.wait("disconnect 0 "));

    // The camera logs at DEBUG, yet nothing the sign rests on and none of the transport's
    // credentials reach its log.
    std::string log = read_file(std::string(getenv("TMPDIR")) + "/camera-" + did + ".log");
    EXPECT_NE(log.find("authorized: success"), std::string::npos);
    QJsonObject v = Cloud::get().vaskOf(did);
    std::lock_guard<std::mutex> l(*sign_m);
    ASSERT_EQ(sign->size(), 64u);
    for (const std::string& secret : {cam.token, v.value("p2p_key").toString().toStdString(),
                                      v.value("req_key").toString().toStdString(), *sign, std::string("KVOLIC"),
                                      std::string("KVOCRC")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Authentication is refused unless the sign is the cloud's for this client and this
// camera's registration; the camera reports the failure as well.
TEST_P(DeviceSession, ForeignSignsAndKeysAreRefused)
{
    std::string did = unique_did("auth");
    Camera cam(did, GetParam());
    ASSERT_TRUE(cam.ready());
    const std::string other_key = keys().pk_hex;
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"sign altered",
         [] {
             use_cloud_for_rpc([](QJsonObject& r) {
                 QString sign = r.value("sign").toString();
                 sign[0] = sign[0] == '0' ? '1' : '0';
                 r.insert("sign", sign);
             });
         }},
        {"device key the camera does not hold",
         [&] {
             use_cloud_for_rpc();
             Cloud::get().updateVask(did, QJsonObject{{"device_public_key", QString::fromStdString(other_key)}});
         }},
    };
    int refused = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec().reset();
        c.arrange();
        vask_session_t* s = open(did);
        ASSERT_TRUE(rec().wait([&] { return has_locked("error", s); }));
        EXPECT_EQ(codes_of("error", s), std::vector<int>{VASK_ERR_AUTHORIZED});
        EXPECT_EQ(rec().count("connect"), 0u);
        ++refused;
        EXPECT_TRUE(cam.wait("error 3 session", refused));
        close(s);
    }

    // A client whose cloud login has expired gets no vendor reply: the cloud refuses the
    // call, the open fails with 19 and its connection report, and the camera sees nothing.
    rec().reset();
    use_cloud_for_rpc();
    Cloud::get().harness.fault(QJsonObject{{"path", "/v2/device/vask_get_vendor"}, {"status", 401}, {"count", 1}});
    vask_session_t* s = open(did);
    ASSERT_TRUE(rec().wait([&] { return has_locked("error", s); }));
    EXPECT_EQ(codes_of("error", s), std::vector<int>{VASK_ERR_RPC_JSON_PARSE});
    ASSERT_TRUE(rec().wait_report("cameraConnections"));
    EXPECT_NE(rec().reports_of("cameraConnections")[0].find("\"code\":19"), std::string::npos);
    close(s);
    EXPECT_EQ(cam.count("connect "), 0u);
    EXPECT_EQ(cam.count("error "), (size_t)refused);
}

// The camera's "push" line for a change to CS2 under the given id.
static std::string setCs2VendorPush(const std::string& cs2_id, bool force)
{
    return std::string("push {\"method\":\"vask.set_vendor\",\"params\":{") + (force ? "\"force\":1," : "") +
           "\"vendor\":4,\"vendor_params\":{\"p2p_id\":\"" + cs2_id +
           "\",\"license\":\"KVOLIC\",\"crc_key\":\"KVOCRC\",\"init_string\":\"KVOINITSTRING\"}}}";
}

// A vendor change pushed to the camera: refused within a minute of a client connecting,
// done at once when forced (closing the running session); the cloud then names the new
// transport and clients connect over it.
TEST_F(DeviceSession, VendorChangeWithAndWithoutForce)
{
    std::string did = unique_did("vendor");
    Camera cam(did, VENDOR_TUTK);
    ASSERT_TRUE(cam.ready());
    vask_session_t* s = open(did);
    ASSERT_TRUE(wait_connect_of(s));
    ASSERT_TRUE(cam.wait("connect 0"));

    std::string cs2_id = "C2" + did;
    cam.send(setCs2VendorPush(cs2_id, false));
    ASSERT_TRUE(cam.wait("push "));
    EXPECT_EQ(cam.with("push ")[0], "push 35");
    EXPECT_EQ(cam.count("disconnect"), 0u);

    cam.send(setCs2VendorPush(cs2_id, true));
    ASSERT_TRUE(cam.wait("push ", 2));
    EXPECT_EQ(cam.with("push ")[1], "push 0");
    ASSERT_TRUE(rec().wait_kind("disconnect"));
    EXPECT_EQ(rec().of("disconnect")[0].session, s);
    ASSERT_TRUE(cam.wait("ready 4 " + cs2_id));

    Cloud::get().updateVask(did, QJsonObject{{"vendor", 4}, {"p2p_id", QString::fromStdString(cs2_id)},
                                             {"license", "KVOLIC"}, {"crc_key", "KVOCRC"},
                                             {"init_string", "KVOINITSTRING"}});
    close(s);
    rec().reset();
    use_cloud_for_rpc();
    vask_session_t* s2 = open(did);
    ASSERT_TRUE(wait_connect_of(s2));
    ASSERT_TRUE(rec().wait_report("cameraConnections"));
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_FALSE(conn.empty());
    EXPECT_NE(conn.back().find("\"vendorItem\":4"), std::string::npos) << conn.back();
}

// A camera switched to CS2 and back to TUTK within one run serves TUTK clients again. Its
// second TUTK start must not listen before it has logged in (the login is held back here):
// the listen exit that ended the first start would end that listen at once.
TEST_F(DeviceSession, SwitchedBackToTutkListensAgain)
{
    std::string did = unique_did("back");
    setenv("KVO_P2P_DELAY", "IOTC_Device_Login:300", 1);   // read by the camera's stand-in
    Camera cam(did, VENDOR_TUTK);
    unsetenv("KVO_P2P_DELAY");
    ASSERT_TRUE(cam.ready());
    const std::string cs2_id = "C2" + did;
    cam.send(setCs2VendorPush(cs2_id, true));
    ASSERT_TRUE(cam.wait("ready 4 " + cs2_id));
    cam.send("push {\"method\":\"vask.set_vendor\",\"params\":{\"force\":1,\"vendor\":1,"
             "\"vendor_params\":{\"p2p_id\":\"" + cam.p2p_id + "\"}}}");
    ASSERT_TRUE(cam.wait("push ", 2));
    EXPECT_EQ(cam.with("push ")[1], "push 0");
    vask_session_t* s = open(did);   // the cloud still names TUTK
    ASSERT_TRUE(rec().wait([&] { return has_locked("connect", s) || has_locked("error", s); }));
    EXPECT_TRUE(rec().wait([&] { return has_locked("connect", s); }, 1000)) << "the camera no longer listens";
}

// A change without force, past the minute after the last connect, waits for the running
// sessions. Two cameras share that minute: one switches once its last session has ended;
// the other is shut down while its change waits, and must not hang between the session's
// end, which would start the change, and the shutdown, which waits for the session.
TEST_F(DeviceSession, UnforcedVendorChangeWaitsForTheLastSession)
{
    std::string d1 = unique_did("pending"), d2 = unique_did("pending");
    Camera switching(d1, VENDOR_TUTK), quitting(d2, VENDOR_TUTK);
    ASSERT_TRUE(switching.ready());
    ASSERT_TRUE(quitting.ready());
    vask_session_t* a = open(d1);
    vask_session_t* b = open(d1);
    vask_session_t* c = open(d2);
    for (auto* s : {a, b, c})
        ASSERT_TRUE(wait_connect_of(s));
    ASSERT_TRUE(switching.wait("connect ", 2));
    ASSERT_TRUE(quitting.wait("connect 0"));
    std::this_thread::sleep_for(std::chrono::seconds(61));
    std::string cs2_id = "C2" + d1;
    switching.send(setCs2VendorPush(cs2_id, false));
    quitting.send(setCs2VendorPush("C2" + d2, false));
    ASSERT_TRUE(switching.wait("push "));
    ASSERT_TRUE(quitting.wait("push "));
    EXPECT_EQ(switching.with("push ")[0], "push 0");
    EXPECT_EQ(quitting.with("push ")[0], "push 0");
    EXPECT_EQ(switching.count("disconnect"), 0u) << "the change waits for the sessions";

    close(a);
    ASSERT_TRUE(switching.wait("disconnect "));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(listening(cs2_id)) << "switched while a session still ran";
    close(b);
    ASSERT_TRUE(switching.wait("disconnect ", 2));
    EXPECT_TRUE(wait_until([&] { return listening(cs2_id); })) << "the last session's end did not switch";

    quitting.send("quit");
    EXPECT_TRUE(quitting.wait("bye", 1, 40000)) << "the camera hung in its shutdown";
    ASSERT_TRUE(rec().wait([&] { return has_locked("disconnect", c); }));
    close(c);
}

// A reply kept from before the camera registered again no longer authenticates: the
// session is refused, the kept reply dropped, and the next open asks the cloud anew.
TEST_F(DeviceSession, ReplyFromAnEarlierRegistrationIsRefused)
{
    std::string tutk = unique_did("stale"), cs2 = unique_did("stale");
    Camera a(tutk, VENDOR_TUTK), b(cs2, VENDOR_CS2_NETWORK);
    ASSERT_TRUE(a.ready());
    ASSERT_TRUE(b.ready());
    char* dids[] = {const_cast<char*>(tutk.c_str()), const_cast<char*>(cs2.c_str())};
    size_t before = vendor_calls();
    vask_client_session_preopen(dids, 2);
    ASSERT_TRUE(wait_until([&] { return vendor_calls() >= before + 2; }));
    Cloud::get().joinCalls();
    a.restart();
    b.restart();
    ASSERT_TRUE(a.ready());
    ASSERT_TRUE(b.ready());
    for (auto* did : {&tutk, &cs2}) {
        SCOPED_TRACE(*did);
        rec().reset();
        use_cloud_for_rpc();
        size_t calls = vendor_calls();
        vask_session_t* s = open(*did);
        ASSERT_TRUE(rec().wait([&] { return has_locked("error", s); }));
        EXPECT_EQ(codes_of("error", s), std::vector<int>{VASK_ERR_AUTHORIZED});
        EXPECT_EQ(vendor_calls(), calls) << "opened from the kept reply";
        close(s);
        vask_session_t* again = open(*did);
        ASSERT_TRUE(wait_connect_of(again));
        EXPECT_EQ(vendor_calls(), calls + 1);
        close(again);
    }
}

// The camera killed mid-stream ends the session as closed by the remote; stopped, it
// ends it by time-out.
TEST_P(DeviceSession, CameraKilledOrStoppedMidStream)
{
    for (int sig : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped");
        rec().reset();
        use_cloud_for_rpc();
        std::string did = unique_did("gone");
        Camera cam(did, GetParam(), {"--frames", "100000", "--frame-size", "2000", "--fps", "200"});
        ASSERT_TRUE(cam.ready());
        vask_session_t* s = open(did);
        ASSERT_TRUE(wait_connect_of(s));
        ASSERT_EQ(vask_cmd_send(s, VASK_CMD_VIDEO_START, (void*)"{}", 2), 0);
        ASSERT_TRUE(rec().wait_kind("video", 10));
        cam.signal(sig);
        ASSERT_TRUE(rec().wait_kind("disconnect"));
        {
            std::lock_guard<std::mutex> l(rec().m);
            EXPECT_EQ(rec().events.back().kind, "disconnect") << "on_disconnect comes last";
        }
        int code = rec().of("disconnect")[0].code;
        if (sig == SIGKILL) {
            EXPECT_EQ(code, VASK_ERR_CLOSE_BY_REMOTE);
        } else {
            // Over CS2 the receive threads name a read time-out a remote close; the
            // command channel names it a time-out: whichever sees it first is recorded.
            if (GetParam() == VENDOR_TUTK) {
                EXPECT_EQ(code, VASK_ERR_CLOSE_BY_TIMEOUT);
            } else {
                EXPECT_TRUE(code == VASK_ERR_CLOSE_BY_TIMEOUT || code == VASK_ERR_CLOSE_BY_REMOTE) << code;
            }
            if (code == VASK_ERR_CLOSE_BY_TIMEOUT) {
                EXPECT_EQ(codes_of("error", s), std::vector<int>{VASK_ERR_CLOSE_BY_TIMEOUT});
            }
            cam.signal(SIGKILL);
        }
        close(s);
    }
}

// A CS2 camera that stops reading: the sender holds back, the ring fills, sends are
// refused with VASK_ERR_NO_BUFFER and what is held never passes the ring's size.
TEST_F(DeviceSession, StalledCs2PeerFillsTheRings)
{
    std::string did = unique_did("stall");
    Camera cam(did, VENDOR_CS2_NETWORK);
    ASSERT_TRUE(cam.ready());
    vask_session_t* s = open(did);
    ASSERT_TRUE(wait_connect_of(s));
    cam.send("stall");
    ASSERT_TRUE(cam.wait("stalled"));
    auto frame = fill(65536, 1);
    int sent = 0, refused = 0;
    for (int i = 0; i < 400 && refused < 50; ++i) {
        vask_frame_header_t h{};
        h.length = (uint32_t)frame.size();
        h.sequence = (uint32_t)i;
        int r = vask_video_send(s, &h, frame.data());
        if (r == 0)
            ++sent;
        else if (r == VASK_ERR_NO_BUFFER)
            ++refused;
        else
            FAIL() << "send " << i << " gave " << r;
        int used = -1;
        ASSERT_EQ(vask_session_query(s, VASK_QUERY_CMD_VIDEO_SEND_GET_USED_BUFFER_SIZE, &used), 0);
        ASSERT_LE(used, 0x80000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(refused, 50) << "sent " << sent;
    // What was accepted: the ring's worth plus what the transport took before holding back.
    EXPECT_LT(sent, 0x80000 / 65536 + (0x20000 + 0x80000) / 65536 + 4);
    int frames = -1;
    ASSERT_EQ(vask_session_query(s, VASK_QUERY_CMD_VIDEO_SEND_GET_FRAME_CNT, &frames), 0);
    EXPECT_GT(frames, 0);
    int cleared = 0;
    ASSERT_EQ(vask_session_query(s, VASK_QUERY_CMD_SEND_CLEAR_BUFFER, &cleared), 0);
    EXPECT_EQ(cleared, -1);
    ASSERT_EQ(vask_session_query(s, VASK_QUERY_CMD_VIDEO_SEND_GET_FRAME_CNT, &frames), 0);
    EXPECT_EQ(frames, 0);
    // The silent peer then times out.
    ASSERT_TRUE(rec().wait_kind("disconnect"));
}

// A process that is both a client and a device: a late reply to a closed client session
// is dropped, never taken for the device's registration; the device starts only on its own.
TEST_F(DeviceSession, LateClientReplyIsNotTakenForTheDevicesRegistration)
{
    std::vector<std::pair<std::string, void*>> ids;
    {
        std::lock_guard<std::mutex> l(rec().m);
        rec().rpc_hook = [&ids](void* id, const char* method, const char*) {
            ids.emplace_back(method, id);
            return 0;
        };
    }
    std::string did = unique_did("both");
    auto dev = device(did);
    vask_session_t* s = vask_client_session_open(&dev, nullptr);
    ASSERT_NE(s, nullptr);
    vask_client_session_close(s);
    std::string token = "0102";
    vask_server_config_t cfg{};
    cfg.max_session_num = 1;
    cfg.device_token = &token[0];
    cfg.device_token_len = 2;
    ASSERT_EQ(vask_server_init(&dev, &cfg), 0);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].first, "/v2/device/vask_get_vendor");
    EXPECT_EQ(ids[1].first, "_sync.vask_get_vendor");
    std::string p2p_id = "TK" + did;
    std::string reg = "{\"result\":{\"p2p_key\":\"00112233445566778899aabbccddeeff\",\"vendor\":1,"
                      "\"vendor_params\":{\"p2p_id\":\"" + p2p_id + "\"}}}";
    std::string registry = std::string(kvo_p2p_registry_dir()) + "/" + p2p_id;
    EXPECT_EQ(invoke_vask_rpc_process(ids[0].second, reg.c_str(), (unsigned)reg.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(access(registry.c_str(), F_OK), 0) << "the client's id started the device";
    EXPECT_EQ(invoke_vask_rpc_process(ids[1].second, reg.c_str(), (unsigned)reg.size()), 0);
    EXPECT_TRUE(wait_until([&] { return access(registry.c_str(), F_OK) == 0; }));
    vask_server_finish();
    EXPECT_TRUE(rec().error_codes().empty());
}

// PPCS_Connect_Break stops every connect of the process. Two clients connect to a CS2
// camera whose connects hang; closing one breaks both, and the other, which nobody
// closed, tries again and gets through once the camera answers.
TEST_F(DeviceSession, ClosingOneCs2ConnectLeavesTheOthersToRetry)
{
    std::string did = unique_did("break");
    Camera cam(did, VENDOR_CS2_NETWORK);
    ASSERT_TRUE(cam.ready());
    int real = kvo::p2p::registryLookup(cam.p2p_id);
    ASSERT_GT(real, 0);
    SilentPort silent;
    ASSERT_GT(silent.port, 0);
    ASSERT_TRUE(kvo::p2p::registryPublish(cam.p2p_id, silent.port));
    vask_session_t* kept = open(did);
    vask_session_t* closed = open(did);
    ASSERT_TRUE(wait_until([&] { return silent.accepted.load() >= 2; })) << "the connects did not start";
    ASSERT_TRUE(kvo::p2p::registryPublish(cam.p2p_id, real));
    close(closed);
    ASSERT_TRUE(wait_connect_of(kept));
    EXPECT_TRUE(codes_of("error", kept).empty());
    EXPECT_TRUE(codes_of("error", closed).empty()) << "a closed session gets no callback";
    EXPECT_TRUE(cam.wait("connect 0"));
    close(kept);
}

// Registration refuses what would leave the sign resting on the public key alone, and a
// registration reply without the cloud's key starts no transport. Each registration sends
// a request key of its own, even two within one second.
TEST_F(DeviceSession, RegistrationNeedsIdentityTokenAndCloudKey)
{
    std::string did = unique_did("reg"), empty;
    auto dev = device(did);
    vask_device_info_t no_did = dev;
    no_did.did = &empty[0];
    no_did.did_len = 0;
    std::string token = "\x01\x02\x03";
    vask_server_config_t cfg{};
    cfg.max_session_num = 1;
    cfg.device_token = &token[0];
    cfg.device_token_len = (uint32_t)token.size();
    vask_server_config_t no_token = cfg;
    no_token.device_token_len = 0;
    vask_server_config_t null_token = cfg;
    null_token.device_token = nullptr;
    struct Row {
        const char* name;
        vask_device_info_t* dev;
        vask_server_config_t* cfg;
    } rows[] = {{"no configuration", &dev, nullptr},
                {"no device info", nullptr, &cfg},
                {"empty did", &no_did, &cfg},
                {"empty token", &dev, &no_token},
                {"no token", &dev, &null_token}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(vask_server_init(r.dev, r.cfg), -1);
    }
    {
        std::lock_guard<std::mutex> l(rec().m);
        EXPECT_TRUE(rec().rpc_ids.empty()) << "a refused registration asked the cloud";
        rec().rpc_hook = nullptr;  // the replies are handed over below
    }

    std::string p2p_id = "TK" + did;
    std::vector<std::string> req_keys;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(vask_server_init(&dev, &cfg), 0);
        void* id;
        {
            std::lock_guard<std::mutex> l(rec().m);
            ASSERT_EQ(rec().rpc_methods.size(), (size_t)round + 1);
            EXPECT_EQ(rec().rpc_methods.back(), "_sync.vask_get_vendor");
            id = rec().rpc_ids.back();
            cJSON* params = cJSON_Parse(rec().rpc_params.back().c_str());
            cJSON* k = cJSON_GetObjectItem(params, "req_key");
            req_keys.push_back(cJSON_IsString(k) ? k->valuestring : "");
            cJSON_Delete(params);
        }
        EXPECT_EQ(req_keys.back().size(), 32u);
        std::string no_key = "{\"result\":{\"vendor\":1,\"vendor_params\":{\"p2p_id\":\"" + p2p_id + "\"}}}";
        EXPECT_EQ(invoke_vask_rpc_process(id, no_key.c_str(), (unsigned)no_key.size()), VASK_ERR_RPC_JSON_PARSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(listening(p2p_id)) << "started without the cloud's key";
        vask_server_finish();
    }
    EXPECT_NE(req_keys[0], req_keys[1]);
    EXPECT_EQ(rec().error_codes(), (std::vector<int>{VASK_ERR_RPC_JSON_PARSE, VASK_ERR_RPC_JSON_PARSE}));
}

INSTANTIATE_TEST_SUITE_P(Transports, DeviceSession, ::testing::Values(VENDOR_TUTK, VENDOR_CS2_NETWORK), vendor_name);

}  // namespace

int main(int argc, char** argv) { return run_all(argc, argv); }
