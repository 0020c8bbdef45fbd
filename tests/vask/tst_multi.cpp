// Several sessions at once (run under ThreadSanitizer too): four cameras in processes of
// their own, each registered under its own key, streaming to this one client process;
// and a camera's session limit closing the extra client.
#include "vask_device_support.h"

#include "tutk_api.h"

#include <chrono>
#include <thread>

using namespace vt;

namespace {

// Locked as the recorder's own count is: sessions still open may be adding events.
bool connected(vask_session_t* s)
{
    std::unique_lock<std::mutex> l(rec().m, std::defer_lock);
    if (!Recorder::in_wait())
        l.lock();
    for (auto& e : rec().events)
        if (e.kind == "connect" && e.session == s)
            return true;
    return false;
}

class MultiSession : public ClientSessions<::testing::Test> {};

TEST_F(MultiSession, FourCamerasStreamToOneClient)
{
    const int vendors[] = {VENDOR_TUTK, VENDOR_CS2_NETWORK, VENDOR_TUTK, VENDOR_CS2_NETWORK};
    std::vector<std::unique_ptr<Camera>> cams;
    for (int v : vendors)
        cams.emplace_back(new Camera(unique_did("four"), v, {"--frames", "40", "--frame-size", "12000", "--fps", "50"}));
    for (auto& c : cams)
        ASSERT_TRUE(c->ready());
    // Each camera registered its own key pair; each client gets that camera's key.
    std::set<QString> registered;
    for (auto& c : cams)
        registered.insert(Cloud::get().vaskOf(c->did).value("device_public_key").toString());
    EXPECT_EQ(registered.size(), 4u);

    std::vector<vask_session_t*> sessions;
    for (auto& c : cams)
        sessions.push_back(open(c->did));
    ASSERT_TRUE(rec().wait([&] {
        for (auto* s : sessions)
            if (!connected(s))
                return false;
        return true;
    }));
    for (auto* s : sessions)
        ASSERT_EQ(vask_cmd_send(s, VASK_CMD_VIDEO_START, (void*)"{}", 2), 0);
    ASSERT_TRUE(rec().wait_kind("video", 4 * 40, 60000));
    ASSERT_TRUE(rec().wait_kind("audio", 4 * 40, 60000));
    for (auto* s : sessions) {
        EXPECT_TRUE(frames_intact(rec().of("video"), s, 12000, kvocam::kVideoSalt, 40));
        EXPECT_TRUE(frames_intact(rec().of("audio"), s, 320, kvocam::kAudioSalt, 40));
    }
    // RDT on all four at once: each echo comes back on its own session.
    std::vector<std::thread> senders;
    for (size_t i = 0; i < sessions.size(); ++i)
        senders.emplace_back([&, i] {
            std::vector<uint8_t> msg(1500, (uint8_t)(0x10 + i));
            wait_until([&] { return vask_rdt_send(sessions[i], msg.data(), (unsigned)msg.size()) == 0; });
        });
    for (auto& t : senders)
        t.join();
    ASSERT_TRUE(rec().wait_kind("rdt", 4));
    for (auto& e : rec().of("rdt")) {
        auto it = std::find(sessions.begin(), sessions.end(), e.session);
        ASSERT_NE(it, sessions.end());
        EXPECT_EQ(e.data, std::vector<uint8_t>(1500, (uint8_t)(0x10 + (it - sessions.begin()))));
    }
    EXPECT_TRUE(rec().error_codes().empty());
}

// Over each transport: with a limit of one, a second client is closed at once and the
// camera reports VASK_ERR_MAX_SESSION; once the first leaves, a client gets in again.
TEST_F(MultiSession, SessionLimitClosesTheExtraClient)
{
    for (int vendor : {VENDOR_TUTK, VENDOR_CS2_NETWORK}) {
        SCOPED_TRACE(vendor);
        rec().reset();
        use_cloud_for_rpc();
        Camera cam(unique_did("limit"), vendor, {"--max-sessions", "1"});
        ASSERT_TRUE(cam.ready());
        if (vendor == VENDOR_TUTK) {
            // A connection that never authenticates holds a place too.
            int raw = IOTC_Get_SessionID();
            ASSERT_GE(IOTC_Connect_ByUID_Parallel(cam.p2p_id.c_str(), raw), 0);
            vask_session_t* blocked = open(cam.did);
            ASSERT_TRUE(cam.wait("error 15"));
            ASSERT_TRUE(rec().wait([&] {
                for (auto& e : rec().events)
                    if (e.kind == "error" && e.session == blocked)
                        return true;
                return false;
            }));
            EXPECT_FALSE(connected(blocked));
            close(blocked);
            IOTC_Session_Close(raw);
            rec().reset();
            use_cloud_for_rpc();
        }
        // The camera frees the raw connection's place when it sees the close; a client
        // arriving before that is refused, so the first one tries again until it is in.
        vask_session_t* first = nullptr;
        for (int attempt = 0; attempt < 20 && !first; ++attempt) {
            vask_session_t* s = open(cam.did);
            const bool settled = rec().wait([&] {
                if (connected(s))
                    return true;
                for (auto& e : rec().events)
                    if (e.kind == "error" && e.session == s)
                        return true;
                return false;
            });
            if (settled && connected(s)) {
                first = s;
            } else {
                close(s);
                // Forget the refused session's events: its address may come back.
                rec().reset();
                use_cloud_for_rpc();
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        ASSERT_NE(first, nullptr);
        size_t refusals = cam.count("error 15");
        vask_session_t* extra = open(cam.did);
        ASSERT_TRUE(cam.wait("error 15", refusals + 1));
        ASSERT_TRUE(rec().wait([&] {
            for (auto& e : rec().events)
                if (e.kind == "error" && e.session == extra)
                    return true;
            return false;
        }));
        EXPECT_FALSE(connected(extra));
        close(extra);
        close(first);
        ASSERT_TRUE(cam.wait("disconnect 0 "));
        vask_session_t* next = open(cam.did);
        ASSERT_TRUE(rec().wait([&] { return connected(next); }));
        close(next);
    }
}

}  // namespace

int main(int argc, char** argv) { return run_all(argc, argv); }
