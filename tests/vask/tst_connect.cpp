// Connect results through the stand-in's controls: every IOTC and AV start outcome, retries
// counted in the report, a close during the connect, and the session numbers given back.
#include "p2p_controls.h"
#include "tutk_api.h"
#include "vask_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace vt;

namespace {

// A device that is registered and takes the connection but never answers it: each IOTC
// connect attempt waits its whole 10-second dial unless something breaks it.
struct MuteDevice {
    int fd = -1;
    std::string uid, entry;
    explicit MuteDevice(const std::string& id) : uid(id)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        EXPECT_EQ(getsockname(fd, (sockaddr*)&a, &len), 0);
        std::string dir = kvo_p2p_registry_dir();
        mkdir(dir.c_str(), 0700);
        entry = dir + "/" + uid;
        std::ofstream(entry) << ntohs(a.sin_port) << "\n";
    }
    ~MuteDevice()
    {
        unlink(entry.c_str());
        close(fd);
    }
};

const auto* env = ::testing::AddGlobalTestEnvironment(new ClientEnv);

class VaskConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec().reset();
        kvo_p2p_reset_controls();
    }
    // Opens and answers on this thread; returns the reply's result.
    int connect(const std::string& uid, vask_session_t** out)
    {
        auto dev = device(uid);
        vask_session_t* s = vask_client_session_open(&dev, nullptr);
        EXPECT_NE(s, nullptr);
        *out = s;
        std::string text = reply(1, uid);
        return invoke_vask_rpc_process(rec().rpc_ids.back(), text.c_str(), (unsigned)text.size());
    }
    // A connect that fails: the code comes back, in on_error and in the connection report.
    void expect_failure(const std::string& uid, int expected)
    {
        vask_session_t* s = nullptr;
        EXPECT_EQ(connect(uid, &s), expected);
        EXPECT_EQ(rec().error_codes(), std::vector<int>{expected});
        EXPECT_EQ(rec().count("connect"), 0u);
        auto conn = rec().reports_of("cameraConnections");
        ASSERT_EQ(conn.size(), 1u);
        EXPECT_EQ(report_number(conn[0], "cameraConnections", "code"), expected);
        EXPECT_EQ(report_number(conn[0], "cameraConnections", "retryCount"), 0);
        vask_client_session_close(s);
        EXPECT_TRUE(library_threads().empty());
    }
    // Answers the vendor request on another thread, as the application's pool does.
    std::thread answer_in_background(const std::string& uid, std::atomic<int>& result)
    {
        void* id = rec().rpc_ids.back();
        return std::thread([id, uid, &result] {
            std::string text = reply(1, uid);
            result = invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size());
        });
    }
};

TEST_F(VaskConnect, IotcConnectResults)
{
    struct Row {
        const char* name;
        int code;  // what the stand-in answers the connect with
        int state; // or a device state
        int expected;
    } rows[] = {
        {"asleep", 0, KVO_P2P_STATE_ASLEEP, VASK_ERR_SLEEPING},
        {"busy", 0, KVO_P2P_STATE_BUSY, VASK_ERR_MAX_SESSION},
        {"not initialised", -12, 0, VASK_ERR_NOT_INITIALIZED},
        {"socket create", -6, 0, VASK_ERR_SOCKET_OPTIONS},
        {"socket option", -7, 0, VASK_ERR_SOCKET_OPTIONS},
        {"socket bind", -8, 0, VASK_ERR_SOCKET_OPTIONS},
        {"thread", -5, 0, VASK_ERR_CREATE_THREAD},
        {"unknown device", -15, 0, VASK_ERR_ABORTED},
    };
    // Two session numbers in all: a failed attempt that kept its number would starve the rows after it.
    IOTC_Set_Max_Session_Number(2);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rec().reset();
        kvo_p2p_reset_controls();
        std::string uid = unique_uid("CONN");
        if (r.state)
            kvo_p2p_set_device_state(uid.c_str(), r.state);
        else
            kvo_p2p_fail_next("IOTC_Connect_ByUID_Parallel", 1, r.code);
        expect_failure(uid, r.expected);
    }
    std::vector<int> sids;
    for (int i = 0; i < 2; ++i) {
        int sid = IOTC_Get_SessionID();
        EXPECT_GE(sid, 0) << "session numbers leaked";
        sids.push_back(sid);
    }
    for (int sid : sids)
        IOTC_Session_Close(sid);
    IOTC_Set_Max_Session_Number(128);
}

TEST_F(VaskConnect, CloseWhileTheAvServerWaitsForTheCamera)
{
    // The camera never opens the application's media channel, so the AV thread sits in a
    // 60-second server start; close stops it rather than waiting it out.
    Peer peer(unique_uid("NOAV"), {"no-media"});
    vask_session_t* s = nullptr;
    EXPECT_EQ(connect(peer.uid, &s), 0);
    ASSERT_TRUE(rec().wait_kind("connect"));
    ASSERT_TRUE(wait_until([] {
        for (auto& n : library_threads())
            if (n.rfind("vask_av_", 0) == 0)
                return true;
        return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    vask_client_session_close(s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(rec().count("disconnect"), 1u);
    EXPECT_TRUE(library_threads().empty());
}

TEST_F(VaskConnect, RetriedCodesThenConnected)
{
    Peer peer(unique_uid("RTRY"));
    kvo_p2p_fail_next("IOTC_Connect_ByUID_Parallel", 3, -90);
    vask_session_t* s = nullptr;
    EXPECT_EQ(connect(peer.uid, &s), 0);
    ASSERT_TRUE(rec().wait_kind("connect"));
    ASSERT_TRUE(rec().wait_report("cameraConnections"));
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "code"), 0);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "retryCount"), 3);
    EXPECT_GE(report_number(conn[0], "cameraConnections", "cost"), 600) << "three waits of 200 ms";
    vask_client_session_close(s);
    EXPECT_TRUE(rec().wait_kind("disconnect"));
}

TEST_F(VaskConnect, AvClientStartResults)
{
    struct Row {
        const char* name;
        int code;
        int expected;
    } rows[] = {
        {"no response", -20007, VASK_ERR_NO_RESPONSE},
        {"no channel", -20002, VASK_ERR_MAX_CHANNEL},
        {"remote closed", -20015, VASK_ERR_CLOSE_BY_REMOTE},
        {"remote timeout", -20016, VASK_ERR_CLOSE_BY_TIMEOUT},
        {"other", -20009, VASK_ERR_ABORTED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rec().reset();
        kvo_p2p_reset_controls();
        Peer peer(unique_uid("AVST"));
        kvo_p2p_fail_next("avClientStart2", 1, r.code);
        expect_failure(peer.uid, r.expected);
    }
}

TEST_F(VaskConnect, AvClientStartTimeoutIsRetried)
{
    Peer peer(unique_uid("AVTO"));
    kvo_p2p_fail_next("avClientStart2", 2, -20011);
    vask_session_t* s = nullptr;
    EXPECT_EQ(connect(peer.uid, &s), 0);
    EXPECT_TRUE(rec().wait_kind("connect"));
    vask_client_session_close(s);
}

TEST_F(VaskConnect, SessionCheckResults)
{
    struct Row {
        int code, expected;
    } rows[] = {{-23, VASK_ERR_CLOSE_BY_TIMEOUT}, {-22, VASK_ERR_CLOSE_BY_REMOTE}, {-12, VASK_ERR_NOT_INITIALIZED},
                {-14, VASK_ERR_ABORTED}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        rec().reset();
        kvo_p2p_reset_controls();
        Peer peer(unique_uid("CHCK"));
        kvo_p2p_fail_next("IOTC_Session_Check", 1, r.code);
        expect_failure(peer.uid, r.expected);
    }
}

TEST_F(VaskConnect, CloseDuringConnectReturnsPromptly)
{
    // An offline device is retried for 14 seconds; close breaks the attempt loop.
    std::string uid = unique_uid("OFFL");
    kvo_p2p_set_device_state(uid.c_str(), KVO_P2P_STATE_OFFLINE);
    auto dev = device(uid);
    vask_session_t* s = vask_client_session_open(&dev, nullptr);
    ASSERT_NE(s, nullptr);
    std::atomic<int> result{-1};
    std::thread t = answer_in_background(uid, result);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a few attempts in
    auto start = std::chrono::steady_clock::now();
    vask_client_session_close(s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << "close waited for the whole connect window";
    t.join();
    EXPECT_EQ(result.load(), VASK_ERR_CLOSE_BY_TIMEOUT);
    EXPECT_EQ(rec().count("connect"), 0u);
    EXPECT_TRUE(rec().error_codes().empty()) << "no callback for a handle the application closed";
}

TEST_F(VaskConnect, CloseDuringAvClientStart)
{
    Peer peer(unique_uid("AVCL"));
    kvo_p2p_set_delay("avClientStart2", 3000);
    auto dev = device(peer.uid);
    vask_session_t* s = vask_client_session_open(&dev, nullptr);
    std::atomic<int> result{-1};
    std::thread t = answer_in_background(peer.uid, result);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    vask_client_session_close(s);
    t.join();
    EXPECT_NE(result.load(), 0);
    EXPECT_EQ(rec().count("connect"), 0u);
    EXPECT_TRUE(rec().error_codes().empty());
    EXPECT_TRUE(library_threads().empty());
}

TEST_F(VaskConnect, CloseWhileTheCameraKeepsItsAvChannelShut)
{
    // The IOTC session is up but the camera never opens its AV channel: the AV client start
    // would wait out its 10-second time-out and try again; close ends it at once.
    Peer peer(unique_uid("NOAS"), {"no-av"});
    auto dev = device(peer.uid);
    vask_session_t* s = vask_client_session_open(&dev, nullptr);
    ASSERT_NE(s, nullptr);
    std::atomic<int> result{-1};
    std::thread t = answer_in_background(peer.uid, result);
    ASSERT_TRUE(wait_until([&] { return !peer.lines("session").empty(); })) << "the IOTC session came up";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the AV client start is waiting
    auto start = std::chrono::steady_clock::now();
    vask_client_session_close(s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "close waited for the AV time-out";
    t.join();
    EXPECT_EQ(result.load(), VASK_ERR_CLOSE_BY_LOCAL);
    EXPECT_EQ(rec().count("connect"), 0u);
    EXPECT_TRUE(rec().error_codes().empty()) << "no callback for a handle the application closed";
    EXPECT_TRUE(library_threads().empty());
    EXPECT_TRUE(peer.wait_exit()) << "the camera saw its session end";
}

TEST_F(VaskConnect, OfflineForTheWholeWindowTimesOut)
{
    std::string uid = unique_uid("GONE");
    kvo_p2p_set_device_state(uid.c_str(), KVO_P2P_STATE_OFFLINE);
    vask_session_t* s = nullptr;
    EXPECT_EQ(connect(uid, &s), VASK_ERR_CLOSE_BY_TIMEOUT);
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_GT(report_number(conn[0], "cameraConnections", "retryCount"), 10) << "attempts every 200 ms";
    vask_client_session_close(s);
}

TEST_F(VaskConnect, ExternalFlagBreaksEachAttemptOfTwoConnectsAtOnce)
{
    // Two connects at once, each with its own break wait: every attempt ends after about
    // 2 seconds, so the 14-second window holds several of them (without the break, two).
    MuteDevice a(unique_uid("MUTE")), b(unique_uid("MUTE"));
    vask_client_config_t cfg{};
    cfg.external_flag = 1;
    vask_session_t* sa = nullptr;
    vask_session_t* sb = nullptr;
    auto da = device(a.uid), db = device(b.uid);
    sa = vask_client_session_open(&da, &cfg);
    void* ida = rec().rpc_ids.back();
    sb = vask_client_session_open(&db, &cfg);
    void* idb = rec().rpc_ids.back();
    ASSERT_TRUE(sa && sb);
    std::string ta = reply(1, a.uid), tb = reply(1, b.uid);
    std::atomic<int> ra{-1}, rb{-1};
    std::thread t1([&] { ra = invoke_vask_rpc_process(ida, ta.c_str(), (unsigned)ta.size()); });
    std::thread t2([&] { rb = invoke_vask_rpc_process(idb, tb.c_str(), (unsigned)tb.size()); });
    t1.join();
    t2.join();
    EXPECT_EQ(ra.load(), VASK_ERR_CLOSE_BY_TIMEOUT);
    EXPECT_EQ(rb.load(), VASK_ERR_CLOSE_BY_TIMEOUT);
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 2u);
    for (auto& c : conn)
        EXPECT_GE(report_number(c, "cameraConnections", "retryCount"), 4) << c;
    vask_client_session_close(sa);
    vask_client_session_close(sb);
    EXPECT_TRUE(library_threads().empty()) << "no connect-break thread outlives its attempt";
}

TEST_F(VaskConnect, ExternalFlagLimitsEachAttempt)
{
    // With the external flag each attempt has a break thread of its own, joined with the attempt.
    Peer peer(unique_uid("EXTF"));
    vask_client_config_t cfg{};
    cfg.external_flag = 1;
    auto dev = device(peer.uid);
    vask_session_t* s = vask_client_session_open(&dev, &cfg);
    std::string text = reply(1, peer.uid);
    EXPECT_EQ(invoke_vask_rpc_process(rec().rpc_ids.back(), text.c_str(), (unsigned)text.size()), 0);
    EXPECT_TRUE(rec().wait_kind("connect"));
    vask_client_session_close(s);
    EXPECT_TRUE(library_threads().empty()) << "no connect-break thread outlives the connect";
}

}  // namespace
