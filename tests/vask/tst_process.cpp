// The session core's handling of the authentication exchange against the session state,
// through its internal entry points: a state that has ended stays ended, an answer is
// parsed by its length alone, and nothing is announced before our request went out.
#include "vask_internal.h"
#include "vask_server.h"
#include "vask_test_support.h"

using namespace vt;

namespace {

class Env : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        register_callbacks();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

std::shared_ptr<vask_session_s> session(int status)
{
    auto s = std::make_shared<vask_session_s>();
    s->self = s;
    s->status = status;
    s->vendor = VENDOR_TUTK;  // no channel open: every send is refused by the transport
    s->connect_time = 1;
    snprintf(s->did, sizeof s->did, "KVOPROC01");
    snprintf(s->model, sizeof s->model, "kvo.camera.c1");
    snprintf(s->sdk, sizeof s->sdk, "unknown");
    return s;
}

// The answer in a heap block of exactly its length, no terminator behind it.
std::vector<uint8_t> exact(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(VaskProcess, AuthenticationAnswerByState)
{
    const std::string ok = "{\"result\":\"success\", \"channel\": \"77\"}";
    const std::string refused = "{\"result\":\"failed\"}";
    struct Row {
        const char* name;
        int status;
        std::string answer;
        int result;
        int status_after;
        size_t connects;
    } rows[] = {
        {"accepted while authenticating", VASK_SESSION_STATUS_AUTHENTICATING, ok, 0, VASK_SESSION_STATUS_NORMAL, 1},
        {"a second answer connects again", VASK_SESSION_STATUS_NORMAL, ok, 0, VASK_SESSION_STATUS_NORMAL, 1},
        {"refused by the device", VASK_SESSION_STATUS_AUTHENTICATING, refused, VASK_ERR_AUTHORIZED,
         VASK_SESSION_STATUS_AUTHENTICATING, 0},
        {"after the session ended", VASK_SESSION_STATUS_DISCONNECT, ok, 1, VASK_SESSION_STATUS_DISCONNECT, 0},
        {"before our request went out", VASK_SESSION_STATUS_CONNECT, ok, 0, VASK_SESSION_STATUS_CONNECT, 0},
        {"cut short", VASK_SESSION_STATUS_AUTHENTICATING, ok.substr(0, 20), VASK_ERR_AUTHORIZED,
         VASK_SESSION_STATUS_AUTHENTICATING, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rec().reset();
        auto s = session(r.status);
        auto body = exact(r.answer);
        EXPECT_EQ(vask_cmd_process(s.get(), VASK_CMD_AUTHENTICATE_RESP, body.data(), (int)body.size()), r.result);
        EXPECT_EQ(s->status.load(), r.status_after);
        EXPECT_EQ(rec().count("connect"), r.connects);
        if (r.connects) {
            EXPECT_EQ(s->channel_id.load(), 77u);
            EXPECT_EQ(s->is_connect.load(), 1);
            auto conn = rec().reports_of("cameraConnections");
            ASSERT_EQ(conn.size(), 1u);
            EXPECT_EQ(report_number(conn[0], "cameraConnections", "code"), 0);
        } else {
            EXPECT_EQ(s->is_connect.load(), 0);
        }
    }
}

// The peer may hang up the moment the transport connects, before the request is sent: the
// ended session is not taken back to AUTHENTICATING, and the failure is the recorded one.
TEST(VaskProcess, AuthenticationSendAfterTheSessionEnded)
{
    auto s = session(VASK_SESSION_STATUS_DISCONNECT);
    generate_new_keypair(s->public_key, s->private_key);
    session_error_code(s.get(), VASK_ERR_CLOSE_BY_REMOTE);
    EXPECT_EQ(vask_authorized_send(s.get(), keys().pk_hex.c_str(), keys().sign_hex.c_str()), VASK_ERR_CLOSE_BY_REMOTE);
    EXPECT_EQ(s->status.load(), VASK_SESSION_STATUS_DISCONNECT);

    // Still connecting: the state moves on and the request goes to the transport (no channel here).
    auto c = session(VASK_SESSION_STATUS_CONNECT);
    generate_new_keypair(c->public_key, c->private_key);
    EXPECT_EQ(vask_authorized_send(c.get(), keys().pk_hex.c_str(), keys().sign_hex.c_str()), VASK_ERR_ABORTED);
    EXPECT_EQ(c->status.load(), VASK_SESSION_STATUS_AUTHENTICATING);
}

// Device side: a request that comes after a close ended the session is dropped, and the
// session is not taken back to AUTHENTICATING.
TEST(VaskProcess, DeviceRequestOnAnEndedSessionLeavesItEnded)
{
    vask_server_s server;
    auto s = session(VASK_SESSION_STATUS_DISCONNECT);
    s->server = &server;
    auto body = exact("{\"public_key\":\"" + keys().pk_hex + "\", \"sign\":\"" + keys().sign_hex + "\"}");
    EXPECT_EQ(vask_cmd_process(s.get(), VASK_CMD_AUTHENTICATE_REQ, body.data(), (int)body.size()), 1);
    EXPECT_EQ(s->status.load(), VASK_SESSION_STATUS_DISCONNECT);
    EXPECT_EQ(s->is_connect.load(), 0);
}

}  // namespace
