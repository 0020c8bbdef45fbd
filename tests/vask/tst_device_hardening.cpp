// The device role in this process over both stand-ins, with the client role beside it
// where a test needs an owner who authenticates: a silent peer holds a place only until
// the authentication deadline; a vendor switch to new ids leaves exactly the new id
// published, and finishing leaves none; a login or listen that keeps failing is reported;
// the registration reads the identity no further than its given lengths.
#include "vask_test_support.h"

#include "p2p_controls.h"
#include "ppcs_api.h"
#include "tutk_api.h"
#include "vask_server.h"

#include <sys/mman.h>

using namespace vt;

namespace {

class Env : public ::testing::Environment {
public:
    // No vask_client_init: the device role initialises the SDKs itself (and so gives them
    // back when it stops), and the client role here uses what the device role set up.
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        register_callbacks();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

const std::string kToken = "\x0a\x0b\x0c\x0d";
const char* const kP2pKey = "00112233445566778899aabbccddeeff";
const char* const kInit = "KVOINITSTRING";

bool published(const std::string& id) { return access((std::string(kvo_p2p_registry_dir()) + "/" + id).c_str(), F_OK) == 0; }

std::string vendor_params(int vendor, const std::string& p2p_id)
{
    if (vendor == VENDOR_TUTK)
        return "{\"p2p_id\":\"" + p2p_id + "\"}";
    return "{\"p2p_id\":\"" + p2p_id + "\",\"license\":\"KVOLIC\",\"crc_key\":\"KVOCRC\",\"init_string\":\"" + kInit +
           "\"}";
}

std::string push_vendor(int vendor, const std::string& p2p_id)
{
    return "{\"method\":\"vask.set_vendor\",\"params\":{\"force\":1,\"vendor\":" + std::to_string(vendor) +
           ",\"vendor_params\":" + vendor_params(vendor, p2p_id) + "}}";
}

std::string json_string(const std::string& text, const char* name)
{
    cJSON* root = cJSON_Parse(text.c_str());
    cJSON* v = cJSON_GetObjectItem(root, name);
    std::string out = cJSON_IsString(v) ? v->valuestring : "";
    cJSON_Delete(root);
    return out;
}

// Errors the device role reported without a session.
std::vector<int> device_errors()
{
    std::vector<int> out;
    for (auto& e : rec().of("error"))
        if (!e.session)
            out.push_back(e.code);
    return out;
}

bool has_error(vask_session_t* s, int code)
{
    return rec().wait([&] {
        for (auto& e : rec().events)
            if (e.kind == "error" && e.session == s && e.code == code)
                return true;
        return false;
    });
}

// The device role of this process, registered under `did` with the cloud's answer given
// here; clients of this process authenticate with signs made as the cloud makes them.
struct Device {
    std::string did, dev_pub_hex, req_key_hex;
    bool up = false;

    explicit Device(const vask_device_info_t& info, const std::string& did_text) : did(did_text)
    {
        vask_server_config_t cfg{};
        cfg.max_session_num = 1;
        cfg.device_token = const_cast<char*>(kToken.data());
        cfg.device_token_len = (uint32_t)kToken.size();
        vask_device_info_t dev = info;
        size_t before;
        {
            std::lock_guard<std::mutex> l(rec().m);
            before = rec().rpc_params.size();
        }
        up = vask_server_init(&dev, &cfg) == 0;
        if (!up)
            return;
        std::lock_guard<std::mutex> l(rec().m);
        EXPECT_EQ(rec().rpc_params.size(), before + 1);
        dev_pub_hex = json_string(rec().rpc_params.back(), "public_key");
        req_key_hex = json_string(rec().rpc_params.back(), "req_key");
    }
    // Hands over the registration reply that names the transport.
    void registered(int vendor, const std::string& p2p_id)
    {
        void* id;
        {
            std::lock_guard<std::mutex> l(rec().m);
            id = rec().rpc_ids.back();
        }
        std::string reg = std::string("{\"result\":{\"p2p_key\":\"") + kP2pKey + "\",\"vendor\":" +
                          std::to_string(vendor) + ",\"vendor_params\":" + vendor_params(vendor, p2p_id) + "}}";
        EXPECT_EQ(invoke_vask_rpc_process(id, reg.c_str(), (unsigned)reg.size()), VASK_NO_ERROR);
    }
    ~Device()
    {
        if (up)
            vask_server_finish();
    }
    // The sign the cloud gives a client: HMAC-SHA256 over the client's public key (hex),
    // keyed with did-token-(cloud key ^ request key)-device public key.
    std::string sign_for(const std::string& app_pub_hex) const
    {
        auto key = unhex(kP2pKey), req = unhex(req_key_hex);
        for (size_t i = 0; i < key.size() && i < req.size(); ++i)
            key[i] ^= req[i];
        std::string text = did + "-" + hex((const uint8_t*)kToken.data(), kToken.size()) + "-" + hex(key) + "-" +
                           dev_pub_hex;
        uint8_t mac[32];
        crypto_auth_hmacsha256_state st;
        crypto_auth_hmacsha256_init(&st, (const uint8_t*)text.data(), text.size());
        crypto_auth_hmacsha256_update(&st, (const uint8_t*)app_pub_hex.data(), app_pub_hex.size());
        crypto_auth_hmacsha256_final(&st, mac);
        return hex(mac, 32);
    }
};

// Client sessions of this process whose vendor call the "cloud" here answers for `dev`.
struct Owner {
    std::vector<std::thread> replies;
    std::vector<vask_session_t*> sessions;
    ~Owner()
    {
        for (auto* s : sessions)
            vask_client_session_close(s);
        for (auto& t : replies)
            t.join();
        std::lock_guard<std::mutex> l(rec().m);
        rec().rpc_hook = nullptr;
    }
    vask_session_t* open(const Device& dev, int vendor, const std::string& p2p_id)
    {
        {
            std::lock_guard<std::mutex> l(rec().m);
            rec().rpc_hook = [this, &dev, vendor, p2p_id](void* id, const char*, const char* params) {
                std::string app = json_string(params, "app_pubkey");
                std::string vp = vendor == VENDOR_TUTK
                                     ? "{\"p2p_id\":\"" + p2p_id + "\"}"
                                     : "{\"p2p_id\":\"" + p2p_id + "\",\"init_string\":\"" + kInit + "\"}";
                std::string text = "{\"public_key\":\"" + dev.dev_pub_hex + "\",\"sign\":\"" + dev.sign_for(app) +
                                   "\",\"result\":{\"vendor\":" + std::to_string(vendor) + ",\"vendor_params\":" + vp +
                                   "}}";
                replies.push_back(answer_async(id, text));
                return 0;
            };
        }
        std::string d = dev.did;
        auto info = device(d);
        vask_session_t* s = vask_client_session_open(&info, nullptr);
        EXPECT_NE(s, nullptr);
        if (s)
            sessions.push_back(s);
        return s;
    }
    void close(vask_session_t* s)
    {
        sessions.erase(std::remove(sessions.begin(), sessions.end(), s), sessions.end());
        vask_client_session_close(s);
    }
};

bool connected(vask_session_t* s)
{
    return rec().wait([&] {
        for (auto& e : rec().events)
            if (e.kind == "connect" && e.session == s)
                return true;
        return false;
    });
}

// A peer that connects at the transport level and then says nothing.
struct SilentPeer {
    int vendor, handle = -1;
    SilentPeer(int v, const std::string& p2p_id) : vendor(v)
    {
        if (vendor == VENDOR_TUTK) {
            int sid = IOTC_Get_SessionID();
            handle = sid >= 0 ? IOTC_Connect_ByUID_Parallel(p2p_id.c_str(), sid) : sid;
        } else {
            handle = PPCS_ConnectByServer(p2p_id.c_str(), 0x7E, 0, kInit);
        }
    }
    // Whether the device has hung up on it.
    bool dropped()
    {
        if (vendor == VENDOR_TUTK) {
            st_SInfo info;
            return IOTC_Session_Check(handle, &info) < 0;
        }
        char buf[4];
        int n = sizeof buf;
        int r = PPCS_Read(handle, 0, buf, &n, 50);
        return r != ERROR_PPCS_SUCCESSFUL && r != ERROR_PPCS_TIME_OUT;
    }
    ~SilentPeer()
    {
        if (handle < 0)
            return;
        if (vendor == VENDOR_TUTK)
            IOTC_Session_Close(handle);
        else
            PPCS_Close(handle);
    }
};

class DeviceHardening : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        rec().reset();
        kvo_p2p_reset_controls();
        vask_server_set_auth_deadline_ms(VASK_AUTH_DEADLINE_MS);
    }
    void TearDown() override
    {
        vask_server_set_auth_deadline_ms(VASK_AUTH_DEADLINE_MS);
        kvo_p2p_reset_controls();
    }
    static std::string p2p_id(const char* tag, int vendor) { return (vendor == VENDOR_TUTK ? "TK" : "C2") + unique_uid(tag); }
};

std::string vendor_name(const ::testing::TestParamInfo<int>& p) { return p.param == VENDOR_TUTK ? "TUTK" : "CS2"; }

// With one place, a peer that connects and never authenticates keeps the owner out only
// until the deadline: then its session ends with VASK_ERR_CLOSE_BY_TIMEOUT, the peer is
// hung up on, and the owner gets in. The deadline is changed only between the steps.
TEST_P(DeviceHardening, SilentPeerHoldsThePlaceOnlyUntilTheDeadline)
{
    const int vendor = GetParam();
    vask_server_set_auth_deadline_ms(600000);
    std::string did = unique_uid("dl"), id = p2p_id("dl", vendor);
    Device dev(device(did), did);
    ASSERT_TRUE(dev.up);
    dev.registered(vendor, id);
    ASSERT_TRUE(wait_until([&] { return published(id); }));

    SilentPeer silent(vendor, id);
    ASSERT_GE(silent.handle, 0);
    Owner owner;
    vask_session_t* refused = owner.open(dev, vendor, id);
    ASSERT_TRUE(has_error(nullptr, VASK_ERR_MAX_SESSION)) << "the silent peer did not hold the only place";
    owner.close(refused);
    EXPECT_FALSE(silent.dropped());

    vask_server_set_auth_deadline_ms(200);
    ASSERT_TRUE(rec().wait([&] {
        for (auto& e : rec().events)
            if (e.kind == "error" && e.session && e.code == VASK_ERR_CLOSE_BY_TIMEOUT)
                return true;
        return false;
    })) << "the silent session did not end at the deadline";
    EXPECT_TRUE(wait_until([&] { return silent.dropped(); })) << "the peer was not hung up on";

    vask_server_set_auth_deadline_ms(600000);
    vask_session_t* s = owner.open(dev, vendor, id);
    ASSERT_TRUE(connected(s)) << "the place was not free again";
    EXPECT_EQ(device_errors(), std::vector<int>{VASK_ERR_MAX_SESSION});
}

// A login (TUTK) or listen (CS2) that keeps failing is retried, and reported once through
// on_error(NULL, VASK_ERR_NOT_INITIALIZED); once it comes through the id is published.
TEST_P(DeviceHardening, LastingLoginOrListenFailureIsReported)
{
    const int vendor = GetParam();
    if (vendor == VENDOR_TUTK)
        kvo_p2p_fail_next("IOTC_Device_Login", VASK_LASTING_FAILURE_TRIES, IOTC_ER_FAIL_SOCKET_BIND);
    else
        kvo_p2p_fail_next("PPCS_Listen", VASK_LASTING_FAILURE_TRIES, ERROR_PPCS_INVALID_ID);
    std::string did = unique_uid("lf"), id = p2p_id("lf", vendor);
    Device dev(device(did), did);
    ASSERT_TRUE(dev.up);
    dev.registered(vendor, id);
    ASSERT_TRUE(has_error(nullptr, VASK_ERR_NOT_INITIALIZED));
    EXPECT_TRUE(wait_until([&] { return published(id); }, 30000)) << "no retry after the failures";
    EXPECT_EQ(device_errors(), std::vector<int>{VASK_ERR_NOT_INITIALIZED});
}

INSTANTIATE_TEST_SUITE_P(Transports, DeviceHardening, ::testing::Values(VENDOR_TUTK, VENDOR_CS2_NETWORK), vendor_name);

// TUTK(A) -> CS2(C) -> TUTK(B): each switch unpublishes the id before it, a client reaches
// the device under B, and finishing the device role leaves nothing published.
TEST_F(DeviceHardening, VendorSwitchToNewIdsUnpublishesTheOldOnes)
{
    std::string did = unique_uid("sw");
    const std::string a = "TK" + unique_uid("swA"), c = "C2" + unique_uid("swC"), b = "TK" + unique_uid("swB");
    {
        Device dev(device(did), did);
        ASSERT_TRUE(dev.up);
        dev.registered(VENDOR_TUTK, a);
        ASSERT_TRUE(wait_until([&] { return published(a); }));

        for (auto step : {std::make_pair(VENDOR_CS2_NETWORK, c), std::make_pair(VENDOR_TUTK, b)}) {
            SCOPED_TRACE(step.second);
            std::string push = push_vendor(step.first, step.second);
            ASSERT_EQ(invoke_vask_rpc_process(nullptr, push.c_str(), (unsigned)push.size()), VASK_NO_ERROR);
            EXPECT_TRUE(wait_until([&] { return published(step.second); }));
        }
        EXPECT_TRUE(published(b));
        EXPECT_FALSE(published(a));
        EXPECT_FALSE(published(c));

        Owner owner;
        vask_session_t* s = owner.open(dev, VENDOR_TUTK, b);
        EXPECT_TRUE(connected(s)) << "the device is not reachable under its new id";
    }
    EXPECT_FALSE(published(b)) << "finishing the device role left its id published";
    EXPECT_TRUE(device_errors().empty());
}

// A text laid against an unreadable page: reading one byte past it faults.
struct Guarded {
    void* map = MAP_FAILED;
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char* text = nullptr;
    explicit Guarded(const std::string& s)
    {
        map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        mprotect(static_cast<char*>(map) + page, page, PROT_NONE);
        text = static_cast<char*>(map) + page - s.size();
        memcpy(text, s.data(), s.size());
    }
    ~Guarded()
    {
        if (map != MAP_FAILED)
            munmap(map, 2 * page);
    }
};

// The identity is taken by its lengths: texts without a terminator are read no further,
// a did of 64 characters is refused, and a length shorter than the text cuts it (the
// client's sign, made over the did, shows which did the device took).
TEST_F(DeviceHardening, RegistrationReadsTheIdentityByItsLengths)
{
    std::string long_did(64, 'd');
    Guarded g_long(long_did), g_model("kvo.camera.c1"), g_sdk("desktop");
    ASSERT_TRUE(g_long.text && g_model.text && g_sdk.text);
    vask_device_info_t info{};
    info.model = g_model.text;
    info.device_model_len = 13;
    info.sdk_type = g_sdk.text;
    info.device_sdk_type_len = 7;
    info.did = g_long.text;
    info.did_len = 64;
    {
        Device refused(info, long_did);
        EXPECT_FALSE(refused.up);
    }

    std::string did = unique_uid("len");
    Guarded g_did(did + "-tail");
    info.did = g_did.text;
    info.did_len = (uint32_t)did.size();
    std::string id = "TK" + unique_uid("len");
    Device dev(info, did);
    ASSERT_TRUE(dev.up);
    dev.registered(VENDOR_TUTK, id);
    ASSERT_TRUE(wait_until([&] { return published(id); }));
    Owner owner;
    vask_session_t* s = owner.open(dev, VENDOR_TUTK, id);
    EXPECT_TRUE(connected(s)) << "the device took another did than the given length holds";
    EXPECT_TRUE(device_errors().empty());
}

}  // namespace
