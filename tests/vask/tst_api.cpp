// The library's interface without a camera: argument checks in their order, the status
// gates, queries and statistics, and every form of cloud reply for the vendor request.
#include "p2p_controls.h"
#include "vask_test_support.h"

#include <atomic>

using namespace vt;

namespace {

// The initialiser runs before main, so the environment is registered by the time the tests start;
// googletest takes ownership of it and deletes it.
const auto* env = ::testing::AddGlobalTestEnvironment(new ClientEnv);

class VaskApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec().reset();
        kvo_p2p_reset_controls();
    }
    void TearDown() override
    {
        // The application answers every request once, also for sessions it has closed.
        std::vector<void*> ids;
        {
            std::lock_guard<std::mutex> l(rec().m);
            // The ids are taken out under the mutex and answered after it is released, so that
            // code run by an answer can lock the recorder itself. Ids that a test has already
            // answered are simply refused a second time.
            ids.swap(rec().all_rpc_ids);
        }
        for (void* id : ids)
            invoke_vask_rpc_process(id, nullptr, 0);
    }
    // A session waiting for its vendor reply (status INIT).
    vask_session_t* open_pending(const std::string& did, vask_client_config_t* cfg = nullptr, void** id = nullptr)
    {
        const std::string did_text = did;
        auto dev = device(did_text);
        vask_session_t* s = vask_client_session_open(&dev, cfg);
        EXPECT_NE(s, nullptr);
        if (id) {
            // Hands out the id of the newest request, which is the one this open has just made, or
            // NULL when none was recorded.
            std::lock_guard<std::mutex> l(rec().m);
            *id = rec().rpc_ids.empty() ? nullptr : rec().rpc_ids.back();
        }
        return s;
    }
};

TEST_F(VaskApi, OpenChecksDeviceIdentity)
{
    // 63 and 64 lie on either side of the longest accepted length: 63 characters and the
    // terminator fill a buffer of 64 bytes. The strings are named locals because the rows keep
    // only their c_str() pointers.
    const std::string d63(63, 'd'), d64(64, 'd'), m63(63, 'm'), m64(64, 'm');
    struct Row {
        const char* name;
        const char* did;
        const char* model;
        bool opens;
    } rows[] = {
        {"did of 63 characters", d63.c_str(), "kvo.c1", true},
        {"did of 64 characters", d64.c_str(), "kvo.c1", false},
        {"empty did", "", "kvo.c1", false},
        {"NULL did", nullptr, "kvo.c1", false},
        {"model of 63 characters", "KVOD0001", m63.c_str(), true},
        {"model of 64 characters", "KVOD0001", m64.c_str(), false},
        {"NULL model", "KVOD0001", nullptr, false},
        {"did that needs JSON escaping", "KVO\"D1", "kvo.c1", false},
        {"model with a control character", "KVOD0001", "kvo\nc1", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rec().reset();
        vask_device_info_t dev{};
        dev.did = const_cast<char*>(r.did);
        dev.model = const_cast<char*>(r.model);
        vask_session_t* s = vask_client_session_open(&dev, nullptr);
        EXPECT_EQ(s != nullptr, r.opens);
        // An accepted open sends exactly one cloud request and a refused one sends none, so the
        // identity is checked before anything goes out.
        EXPECT_EQ(rec().rpc_ids.size(), r.opens ? 1u : 0u);
        EXPECT_TRUE(rec().events.empty()) << "a refused open calls no callback";
        if (r.opens) {
            EXPECT_EQ(rec().rpc_methods[0], "/v2/device/vask_get_vendor");
            cJSON* p = cJSON_Parse(rec().rpc_params[0].c_str());
            ASSERT_NE(p, nullptr);
            EXPECT_STREQ(cJSON_GetObjectItem(p, "did")->valuestring, r.did);
            EXPECT_STREQ(cJSON_GetObjectItem(p, "support_vendors")->valuestring, "TUTK_CS2");
            EXPECT_EQ(strlen(cJSON_GetObjectItem(p, "app_pubkey")->valuestring), 64u);
            // The valuestring pointers compared above belong to this tree, so it is freed only
            // after the last of them has been read.
            cJSON_Delete(p);
        }
        // Also runs for the refused rows, where s is NULL: closing NULL has to return 0.
        EXPECT_EQ(vask_client_session_close(s), 0);
    }
    EXPECT_EQ(vask_client_session_open(nullptr, nullptr), nullptr);
}

TEST_F(VaskApi, SendChecksComeBeforeTheStatusGate)
{
    vask_session_t* s = open_pending("KVOSEND01");
    // Larger than any length passed below, so a call that did read its data would stay inside the
    // buffer.
    std::vector<uint8_t> big(0x80000 + 16, 7);
    vask_frame_header_t h{};
    // Both helpers write the length into the one shared header just before the call, so the rows
    // do not depend on the order in which they run.
    auto video = [&](uint32_t len) {
        h.length = len;
        return vask_video_send(s, &h, big.data());
    };
    auto audio = [&](uint32_t len) {
        h.length = len;
        return vask_audio_send(s, &h, big.data());
    };
    // The session stays in INIT throughout, so the code tells which check answered. Video of
    // 0x80000 - 64 = 524224 bytes passes the size check and is stopped by the status gate with
    // VASK_ERR_AUTHORIZED; one byte more is VASK_ERR_INVALID_ARG. Audio has the same margin of 64
    // below 0x8000, which makes its limit 32704.
    struct Row {
        const char* name;
        std::function<int()> call;
        int expected;
    } rows[] = {
        {"command on NULL session", [&] { return vask_cmd_send(nullptr, VASK_CMD_VIDEO_START, big.data(), 1); }, VASK_ERR_INVALID_ARG},
        {"command of 1025 bytes", [&] { return vask_cmd_send(s, VASK_CMD_AUTHENTICATE_REQ, big.data(), 1025); }, VASK_ERR_INVALID_ARG},
        {"NULL params with a length", [&] { return vask_cmd_send(s, VASK_CMD_DEVINFO_REQ, nullptr, 4); }, VASK_ERR_INVALID_ARG},
        // 1024 bytes pass the size check; authentication passes any status; INIT has no transport yet.
        {"authentication of 1024 bytes", [&] { return vask_cmd_send(s, VASK_CMD_AUTHENTICATE_REQ, big.data(), 1024); }, VASK_ERR_NOT_SUPPORT_VENDOR},
        {"authentication answer", [&] { return vask_cmd_send(s, VASK_CMD_AUTHENTICATE_RESP, big.data(), 3); }, VASK_ERR_NOT_SUPPORT_VENDOR},
        {"video start before NORMAL", [&] { return vask_cmd_send(s, VASK_CMD_VIDEO_START, big.data(), 10); }, VASK_ERR_SESSION_HANDLE},
        {"video at send size - 64", [&] { return video(0x80000 - 64); }, VASK_ERR_AUTHORIZED},
        {"video at send size - 63", [&] { return video(0x80000 - 63); }, VASK_ERR_INVALID_ARG},
        {"video without header", [&] { return vask_video_send(s, nullptr, big.data()); }, VASK_ERR_INVALID_ARG},
        {"video without data", [&] { h.length = 10; return vask_video_send(s, &h, nullptr); }, VASK_ERR_INVALID_ARG},
        {"video on NULL session", [&] { h.length = 10; return vask_video_send(nullptr, &h, big.data()); }, VASK_ERR_INVALID_ARG},
        {"audio at send size - 64", [&] { return audio(0x8000 - 64); }, VASK_ERR_AUTHORIZED},
        {"audio at send size - 63", [&] { return audio(0x8000 - 63); }, VASK_ERR_INVALID_ARG},
        {"RDT of 2048 bytes", [&] { return vask_rdt_send(s, big.data(), 2048); }, VASK_ERR_AUTHORIZED},
        {"RDT of 2049 bytes", [&] { return vask_rdt_send(s, big.data(), 2049); }, VASK_ERR_INVALID_ARG},
        {"RDT without data", [&] { return vask_rdt_send(s, nullptr, 4); }, VASK_ERR_INVALID_ARG},
        {"RDT on NULL session", [&] { return vask_rdt_send(nullptr, big.data(), 4); }, VASK_ERR_INVALID_ARG},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(), r.expected);
    }
    EXPECT_TRUE(rec().events.empty()) << "argument refusals call no callback";
    vask_client_session_close(s);
}

TEST_F(VaskApi, ConfiguredSendSizesMoveTheLimit)
{
    vask_client_config_t cfg{};
    cfg.max_video_send_size = 1000;
    cfg.max_audio_send_size = 0;  // keeps the default
    vask_session_t* s = open_pending("KVOSIZE01", &cfg);
    std::vector<uint8_t> data(0x8000);
    vask_frame_header_t h{};
    h.length = 936;
    // The margin of 64 applies to a configured size too: 1000 - 64 = 936. The session has had no
    // vendor reply, so 3 is the refusal of the status gate and shows that the size check was
    // passed.
    EXPECT_EQ(vask_video_send(s, &h, data.data()), 3);
    h.length = 937;
    EXPECT_EQ(vask_video_send(s, &h, data.data()), VASK_ERR_INVALID_ARG);
    h.length = 0x8000 - 64;
    // A configured 0 does not mean a limit of zero: the default of 0x8000 stays, and 32704 bytes
    // still get past the size check.
    EXPECT_EQ(vask_audio_send(s, &h, data.data()), 3);
    vask_client_session_close(s);
}

TEST_F(VaskApi, QueriesAndStatistics)
{
    int v = -1;
    // The full version holds one byte for each part, so 0x030103 has to agree with the separate
    // answers 3, 1 and 3.
    struct Row {
        vask_query_cmd_e q;
        int answer;
    } rows[] = {{VASK_QUERY_CMD_LIB_VERSION, 0x030103},
                {VASK_QUERY_CMD_LIB_VERSION_MAJOR, 3},
                {VASK_QUERY_CMD_LIB_VERSION_MINOR, 1},
                {VASK_QUERY_CMD_LIB_VERSION_MICRO, 3}};
    for (auto& r : rows) {
        // Version queries work without a session, while the status query below refuses NULL.
        EXPECT_EQ(vask_session_query(nullptr, r.q, &v), 0);
        EXPECT_EQ(v, r.answer);
    }
    EXPECT_EQ(vask_session_query(nullptr, VASK_QUERY_CMD_SESSION_STATUS, &v), VASK_ERR_INVALID_ARG);

    vask_session_t* s = open_pending("KVOQUERY01");
    // Set to -1 again so that the 0 expected below, the INIT status, can only have been written by
    // the query.
    v = -1;
    EXPECT_EQ(vask_session_query(s, VASK_QUERY_CMD_SESSION_STATUS, &v), 0);
    EXPECT_EQ(v, 0);
    // The query is given no buffer size, so the caller has to provide room for the longest did, 63
    // characters and the terminator.
    char did[64] = {};
    EXPECT_EQ(vask_session_query(s, VASK_QUERY_CMD_GET_DID, did), 0);
    EXPECT_STREQ(did, "KVOQUERY01");

    vask_frame_statistics_t st{};
    st.framecount = 250;
    st.dropFrame = 3;
    st.byteSize = 1234567;
    st.duration = 10000;
    // The data and size are valid here, so it is the type alone that is refused; the next call has
    // a valid type but no data. Neither may leave a report behind.
    EXPECT_EQ(vask_statistics_set(s, VASK_STATISTICS_TYPE_MAX, &st, sizeof st), -1);
    EXPECT_EQ(vask_statistics_set(s, VASK_STATISTICS_TYPE_FRAMEINFO, nullptr, 0), -1);
    EXPECT_TRUE(rec().reports.empty());
    EXPECT_EQ(vask_statistics_set(s, VASK_STATISTICS_TYPE_FRAMEINFO, &st, sizeof st), 0);
    auto frames = rec().reports_of("frames");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(report_has(frames[0], "frames", {"frameCount", "dropFrame", "byteSize", "cost", "common"}));
    EXPECT_EQ(report_number(frames[0], "frames", "frameCount"), 250);
    EXPECT_EQ(report_number(frames[0], "frames", "dropFrame"), 3);
    EXPECT_EQ(report_number(frames[0], "frames", "byteSize"), 1234567);
    // The duration of the statistics goes out under the name "cost"; the other three values keep
    // names close to their fields.
    EXPECT_EQ(report_number(frames[0], "frames", "cost"), 10000);
    vask_client_session_close(s);
}

// Each row answers the vendor request of a fresh session. Rows that reach the TUTK connect
// meet a stand-in that reports the device asleep, so the code proves the road taken.
TEST_F(VaskApi, VendorReplies)
{
    const auto& k = keys();
    const std::string uid = "KVOVENDOR0000001";
    // These replies are written out by hand, each lacking one part, except cs2, which is complete.
    // A failing row therefore points at the check for that part.
    const std::string no_vendor = "{\"public_key\":\"" + k.pk_hex + "\",\"sign\":\"" + k.sign_hex + "\",\"result\":{}}";
    const std::string cs2 = "{\"public_key\":\"" + k.pk_hex + "\",\"sign\":\"" + k.sign_hex +
                            "\",\"result\":{\"vendor\":4,\"vendor_params\":{\"p2p_id\":\"KVO-1\",\"init_string\":\"X\"}}}";
    const std::string cs2_no_init = "{\"public_key\":\"" + k.pk_hex + "\",\"sign\":\"" + k.sign_hex +
                                    "\",\"result\":{\"vendor\":4,\"vendor_params\":{\"p2p_id\":\"KVO-1\"}}}";
    const std::string tutk_no_id = "{\"public_key\":\"" + k.pk_hex + "\",\"sign\":\"" + k.sign_hex +
                                   "\",\"result\":{\"vendor\":1,\"vendor_params\":{}}}";
    const std::string no_key = "{\"sign\":\"" + k.sign_hex + "\",\"result\":{\"vendor\":1,\"vendor_params\":{\"p2p_id\":\"A\"}}}";
    const std::string no_sign = "{\"public_key\":\"" + k.pk_hex + "\",\"result\":{\"vendor\":1,\"vendor_params\":{\"p2p_id\":\"A\"}}}";
    // The reply text is chosen from two fields: a NULL text stands for a failed call whatever
    // owned holds, a filled owned is used next, and text itself is the last choice. Rows that
    // leave out also get 0 there.
    struct Row {
        const char* name;
        const char* text;  // NULL: the cloud call failed
        std::string owned;
        int external;
        int expected;
        int also;  // a second code as right as the first, when timing picks between them
    } rows[] = {
        {"vendor object under result", "", reply(1, uid, "result"), 0, VASK_ERR_SLEEPING},
        {"vendor object under params", "", reply(1, uid, "params"), 0, VASK_ERR_SLEEPING},
        {"vendor object under vendor", "", reply(1, uid, "vendor"), 0, VASK_ERR_SLEEPING},
        {"failed cloud call", nullptr, "", 0, VASK_ERR_RPC_JSON_PARSE},
        {"not JSON", "", "hello", 0, VASK_ERR_RPC_JSON_PARSE},
        {"reply cut short after the sign", "", reply(1, uid).substr(0, 170), 0, VASK_ERR_RPC_JSON_PARSE},
        {"vendor 2", "", reply(2, uid), 0, VASK_ERR_NOT_SUPPORT_VENDOR},
        {"vendor AGORA", "", reply(3, uid), 0, VASK_ERR_NOT_SUPPORT_VENDOR},
        {"vendor missing", "", no_vendor, 0, VASK_ERR_NOT_SUPPORT_VENDOR},
        {"CS2 without init string", "", cs2_no_init, 0, VASK_ERR_RPC_JSON_PARSE},
        // The window ends inside a wait between attempts (aborted) or, on a busy machine,
        // inside an attempt that then reports the device not online (closed by time-out).
        {"CS2 device not online past the connect window", "", cs2, 0, VASK_ERR_ABORTED, VASK_ERR_CLOSE_BY_TIMEOUT},
        {"TUTK without p2p id", "", tutk_no_id, 0, VASK_ERR_RPC_JSON_PARSE},
        {"p2p id of 64 characters", "", reply(1, std::string(64, 'P')), 0, VASK_ERR_RPC_JSON_PARSE},
        {"public key missing", "", no_key, 0, VASK_ERR_RPC_JSON_PARSE},
        {"sign missing", "", no_sign, 0, VASK_ERR_RPC_JSON_PARSE},
        {"sign of 62 digits", "", reply(1, uid, "result", k.pk_hex, k.sign_hex.substr(2)), 0, VASK_ERR_RPC_JSON_PARSE},
        {"public key not hex", "", reply(1, uid, "result", std::string(64, 'z')), 0, VASK_ERR_RPC_JSON_PARSE},
        {"public key too long", "", reply(1, uid, "result", k.pk_hex + "00"), 0, VASK_ERR_RPC_JSON_PARSE},
        {"device session limit", "", "-4012003", 1, VASK_ERROR_DEVICE_SESSION_MAX},
        {"other external code", "", "-17", 1, VASK_ERR_RPC_JSON_PARSE},
        {"code without the external flag", "", "-4012003", 0, VASK_ERR_RPC_JSON_PARSE},
    };
    // Whatever is wrong with a reply, the sign it carries never reaches the log.
    const std::string log_path = std::string(getenv("TMPDIR")) + "/replies.log";
    fclose(fopen(log_path.c_str(), "w"));
    ASSERT_EQ(vask_log_set_path(log_path.c_str()), 0);
    // At the most detailed level, so that a message which appears only there is searched for the
    // sign as well.
    vask_log_set_level(VASK_LOG_VERBOSE);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rec().reset();
        kvo_p2p_reset_controls();
        // Has to follow the reset, which would otherwise clear the state again. Only rows whose
        // reply is accepted as far as the TUTK connect see it, and they end in VASK_ERR_SLEEPING.
        kvo_p2p_set_device_state(uid.c_str(), KVO_P2P_STATE_ASLEEP);
        // Empties the log, so that a sign found in it belongs to the row named in the trace.
        fclose(fopen(log_path.c_str(), "w"));
        vask_client_config_t cfg{};
        // The flag decides whether a bare number counts as a reply: "-4012003" gives
        // VASK_ERROR_DEVICE_SESSION_MAX with it and VASK_ERR_RPC_JSON_PARSE without it.
        cfg.external_flag = r.external;
        void* id = nullptr;
        vask_session_t* s = open_pending("KVOVENDOR01", &cfg, &id);
        ASSERT_NE(id, nullptr);
        const char* text = r.text ? (r.owned.empty() ? r.text : r.owned.c_str()) : nullptr;
        int ret = invoke_vask_rpc_process(id, text, text ? (unsigned)strlen(text) : 0);
        // An also of 0 means that the row has a single right answer. The checks below compare with
        // ret and not with r.expected, so they hold for whichever of two allowed codes came back.
        if (r.also == 0 || ret != r.also)
            EXPECT_EQ(ret, r.expected);
        auto errors = rec().of("error");
        // A failure is told three times with the same code: as the return value, in one error
        // callback and in one connection report.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, ret);
        EXPECT_EQ(errors[0].session, s);
        EXPECT_EQ(rec().count("connect"), 0u);
        auto conn = rec().reports_of("cameraConnections");
        ASSERT_EQ(conn.size(), 1u);
        EXPECT_TRUE(report_has(conn[0], "cameraConnections", {"retryCount", "code", "cost", "preload", "common"}));
        EXPECT_EQ(report_number(conn[0], "cameraConnections", "code"), ret);
        // The same id cannot be answered twice.
        EXPECT_EQ(invoke_vask_rpc_process(id, text, text ? (unsigned)strlen(text) : 0), VASK_ERR_INVALID_ARG);
        // Closed before the log is read, so that lines written during the close are searched too.
        vask_client_session_close(s);
        std::ifstream f(log_path);
        std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(log.find(k.sign_hex), std::string::npos) << "the sign was logged";
    }
    // The level applies to the whole process, so it is lowered again for the tests that follow.
    vask_log_set_level(VASK_LOG_INFO);
}

TEST_F(VaskApi, FailedCloudCallInsideRpcSend)
{
    // The answer arrives while vask_client_session_open is still running, before the caller has
    // the handle. The open must cope with this re-entry, and the error callback must already carry
    // the handle that is returned afterwards.
    rec().rpc_hook = [](void* id, const char*, const char*) {
        invoke_vask_rpc_process(id, nullptr, 0);
        return 0;
    };
    const std::string did = "KVOINSIDE01";
    auto dev = device(did);
    vask_session_t* s = vask_client_session_open(&dev, nullptr);
    ASSERT_NE(s, nullptr) << "the session stays open in INIT";
    auto errors = rec().of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, VASK_ERR_RPC_JSON_PARSE);
    EXPECT_EQ(errors[0].session, s);
    int st = -1;
    vask_session_query(s, VASK_QUERY_CMD_SESSION_STATUS, &st);
    vask_client_session_close(s);
}

TEST_F(VaskApi, RefusedRpcSendFailsTheOpen)
{
    rec().rpc_hook = [](void*, const char*, const char*) { return -1; };
    const std::string did = "KVOREFUSE01";
    auto dev = device(did);
    EXPECT_EQ(vask_client_session_open(&dev, nullptr), nullptr);
    // The caller gets no handle, so the code reaches it only through the error callback and the
    // report.
    EXPECT_EQ(rec().error_codes(), std::vector<int>{VASK_ERR_RPC_SEND});
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "code"), VASK_ERR_RPC_SEND);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "cost"), 0) << "never connected";
}

TEST_F(VaskApi, ReplyAfterCloseChangesNothing)
{
    void* id = nullptr;
    vask_session_t* s = open_pending("KVOLATE01", nullptr, &id);
    vask_client_session_close(s);
    std::string text = reply(1, "KVOLATE0000000001");
    // The id outlives its session: the first answer after the close is accepted with 0 and
    // releases the id, but causes neither a callback nor a report. TearDown relies on this for
    // sessions that were closed while still waiting.
    EXPECT_EQ(invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size()), 0);
    EXPECT_TRUE(rec().events.empty());
    EXPECT_TRUE(rec().reports.empty());
    EXPECT_EQ(invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size()), 22) << "an id is released once";
    EXPECT_TRUE(rec().events.empty());
    EXPECT_EQ(vask_client_session_close(s), 0) << "a second close of the handle is harmless";
}

// The same reply handed over twice at once: one of them takes the request, the other is
// refused, and the session is not connected twice.
TEST_F(VaskApi, ReplyHandedOverTwiceAtOnceIsTakenOnce)
{
    const std::string uid = "KVOTWICE00000001";
    // Keeps the thread that takes the request busy in its connect attempts, so the other answer is
    // likely to arrive while the first is still in progress.
    kvo_p2p_set_device_state(uid.c_str(), KVO_P2P_STATE_OFFLINE);  // the connect keeps trying
    void* id = nullptr;
    vask_session_t* s = open_pending("KVOTWICE01", nullptr, &id);
    std::string text = reply(1, uid);
    std::atomic<int> first{-1}, second{-1};
    std::thread a([&] { first = invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size()); });
    std::thread b([&] { second = invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Closed before the joins, because the close is what ends the connect attempts; joining first
    // would wait for the whole connect window.
    vask_client_session_close(s);
    a.join();
    b.join();
    // Comparing two bools for inequality is an exclusive or: exactly one of the answers must be
    // refused. The code of the other depends on how far the connect had got, so it is only
    // printed.
    EXPECT_NE(first == VASK_ERR_INVALID_ARG, second == VASK_ERR_INVALID_ARG) << first << " " << second;
}

TEST_F(VaskApi, PreopenFillsTheCache)
{
    const std::string uid = "KVOPREOPEN000001";
    kvo_p2p_set_device_state(uid.c_str(), KVO_P2P_STATE_ASLEEP);
    // Static, so that the wait below can read it without a capture, and so that it still exists if
    // the hook runs on another thread late in the test.
    static std::atomic<int> answered{0};
    rec().rpc_hook = [uid](void* id, const char*, const char*) {
        std::string text = reply(1, uid);
        invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size());
        // Counted after the answer has returned, so that the wait below ends only once the reply
        // has been processed.
        answered++;
        return 0;
    };
    char did[] = "KVOPRE01";
    char* dids[] = {did};
    vask_client_session_preopen(dids, 1);
    ASSERT_TRUE(wait_until([] { return answered.load() == 1; }, 10000));
    EXPECT_TRUE(rec().events.empty()) << "a pre-open reply only fills the cache";
    vask_client_session_preopen(dids, 1);  // within 8 seconds: refused

    rec().rpc_hook = nullptr;
    const std::string did_text = did;
    auto dev = device(did_text);
    vask_session_t* s = vask_client_session_open(&dev, nullptr);
    // With a cached reply the open connects before it returns, so a connect failure shows as NULL
    // here and not as a later result of invoke_vask_rpc_process.
    EXPECT_EQ(s, nullptr) << "connect from the cache fails on the sleeping device";
    // The one id is that of the first pre-open, so this also shows that the second pre-open sent
    // nothing.
    EXPECT_EQ(rec().rpc_ids.size(), 1u) << "no cloud call: the cached reply was used";
    EXPECT_EQ(rec().error_codes(), std::vector<int>{VASK_ERR_SLEEPING});
    auto conn = rec().reports_of("cameraConnections");
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_EQ(report_number(conn[0], "cameraConnections", "preload"), 1);

    // The failure removed the entry: the next open asks the cloud again.
    s = vask_client_session_open(&dev, nullptr);
    ASSERT_NE(s, nullptr);
    // One request from the first pre-open and one from this open, which stays pending because the
    // hook is gone and nothing answers it.
    EXPECT_EQ(rec().rpc_ids.size(), 2u);
    vask_client_session_close(s);
}

}  // namespace
