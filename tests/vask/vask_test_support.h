// Shared fixture of the session-library tests: one recorder behind the nine process-wide
// callbacks, cloud replies, report parsing, and the camera peer in its own process.
#pragma once

#include "vask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cjson/cJSON.h>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sodium.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vt {

// A copy of what one callback received, so it stays valid after the library reuses its buffers.
// Members that do not apply to the kind keep their defaults.
struct Event {
    std::string kind;  // connect, disconnect, video, audio, error, cmd, rdt
    vask_session_t* session = nullptr;
    // The library's error value for disconnect and error events, 0 for the other kinds.
    int code = 0;
    void* user_data = nullptr;
    uint32_t cmd = 0;
    vask_frame_header_t header{};
    std::vector<uint8_t> data;
};

// The link between the library's threads and the test: callbacks append under m and notify cv,
// while the test blocks in wait() until its predicate holds.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
    std::vector<std::string> reports;
    // Grows in step with rpc_methods and rpc_params, so the same index in the three lists belongs
    // to one call.
    std::vector<void*> rpc_ids;
    std::vector<void*> all_rpc_ids;  // kept across reset() until answered at tear-down
    std::vector<std::string> rpc_methods, rpc_params;
    // Knobs for the next callbacks.
    std::function<int(void*, const char*, const char*)> rpc_hook;  // return value of rpc_send
    // This and the next two members are read by the callbacks without taking m, so set them before
    // opening the session they are meant for.
    int connect_result = 0;
    void* store_user_data = nullptr;
    bool close_in_disconnect = false;

    // Run between tests, since counts and indexes start over from here. all_rpc_ids is left alone
    // on purpose.
    void reset()
    {
        std::lock_guard<std::mutex> l(m);
        events.clear();
        reports.clear();
        rpc_ids.clear();
        rpc_methods.clear();
        rpc_params.clear();
        rpc_hook = nullptr;
        connect_result = 0;
        store_user_data = nullptr;
        close_in_disconnect = false;
    }
    void push(Event e)
    {
        {
            std::lock_guard<std::mutex> l(m);
            events.push_back(std::move(e));
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        cv.notify_all();
    }
    template <class P> bool wait(P pred, int ms = 30000)
    {
        // The predicate runs with m held. It may read the members and call count(), but not of()
        // or reports_of(), which would lock m a second time.
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] {
            // Raised just around the predicate, so count() can tell that its own thread already
            // holds m.
            in_wait() = true;
            bool r = pred();
            in_wait() = false;
            return r;
        });
    }
    // Takes the lock itself, except in a wait's predicate, which runs under it already:
    // callbacks of sessions not yet closed may still be adding events.
    size_t count(const std::string& kind)
    {
        // Built without locking. The lock is taken below unless the caller is a wait predicate,
        // and the destructor releases it just if it was taken.
        std::unique_lock<std::mutex> l(m, std::defer_lock);
        if (!in_wait())
            l.lock();
        size_t n = 0;
        for (auto& e : events)
            n += e.kind == kind;
        return n;
    }
    static bool& in_wait()
    {
        // One flag per thread: a count() on another thread still locks while this one is inside a
        // predicate.
        static thread_local bool on = false;
        return on;
    }
    bool wait_kind(const std::string& kind, size_t n = 1, int ms = 30000)
    {
        // Counts events since the last reset, not since this call. To wait for a second "cmd"
        // after a first one, pass n = 2.
        return wait([&] { return count(kind) >= n; }, ms);
    }
    std::vector<Event> of(const std::string& kind)
    {
        // Returns copies, so the result can be read after the lock is gone while callbacks go on
        // adding events.
        std::lock_guard<std::mutex> l(m);
        std::vector<Event> out;
        for (auto& e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    std::vector<int> error_codes()
    {
        std::vector<int> c;
        for (auto& e : of("error"))
            c.push_back(e.code);
        return c;
    }
    // Waits for n reports holding the member (a report follows its callback on the same thread).
    bool wait_report(const std::string& member, size_t n = 1, int ms = 30000)
    {
        return wait(
            [&] {
                // The member is searched for with its quotes, so a longer name that merely
                // contains it does not count.
                size_t k = 0;
                for (auto& r : reports)
                    k += r.find("\"" + member + "\"") != std::string::npos;
                return k >= n;
            },
            ms);
    }
    // Reports holding the given member (e.g. "cameraConnections").
    std::vector<std::string> reports_of(const std::string& member)
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::string> out;
        for (auto& r : reports)
            if (r.find("\"" + member + "\"") != std::string::npos)
                out.push_back(r);
        return out;
    }
};

inline Recorder& rec()
{
    // A static inside an inline function is one object for the whole program, even when several
    // source files include this header.
    static Recorder r;
    return r;
}

inline int cb_rpc_send(void* id, const char* method, const char* params)
{
    // The hook is copied under the lock and called without it. A hook that answers at once may set
    // off further callbacks on this thread, and these need the same mutex.
    std::function<int(void*, const char*, const char*)> hook;
    {
        std::lock_guard<std::mutex> l(rec().m);
        rec().rpc_ids.push_back(id);
        rec().all_rpc_ids.push_back(id);
        rec().rpc_methods.push_back(method);
        rec().rpc_params.push_back(params);
        hook = rec().rpc_hook;
    }
    rec().cv.notify_all();
    // Without a hook the request counts as sent, and the test answers it later with an id from
    // rpc_ids.
    return hook ? hook(id, method, params) : 0;
}

inline int cb_on_connect(vask_session_t* s, void** ud)
{
    Event e;
    e.kind = "connect";
    e.session = s;
    // Records the value the library passed in, before it is replaced by the one that later
    // callbacks should receive.
    e.user_data = *ud;
    *ud = rec().store_user_data;
    // Read before the push, because the push may wake a test that then changes the knobs.
    int r = rec().connect_result;
    rec().push(e);
    return r;
}

inline int cb_on_disconnect(vask_session_t* s, vask_error_e err, void* ud)
{
    Event e;
    e.kind = "disconnect";
    e.session = s;
    e.code = err;
    e.user_data = ud;
    // Closing happens inside the callback and before the event is published, so a test woken by
    // "disconnect" finds that the close has returned.
    bool close_now = rec().close_in_disconnect;
    if (close_now)
        vask_client_session_close(s);
    rec().push(e);
    return 0;
}

inline void cb_media(const char* kind, vask_session_t* s, vask_frame_header_t* h, void* data, void* ud)
{
    Event e;
    e.kind = kind;
    e.session = s;
    e.header = *h;
    e.user_data = ud;
    // Copies exactly as many bytes as the header announces, so the length seen here must be that
    // of the payload without the nonce.
    e.data.assign((uint8_t*)data, (uint8_t*)data + h->length);
    rec().push(e);
}

inline void cb_on_video(vask_session_t* s, vask_frame_header_t* h, void* d, void* ud) { cb_media("video", s, h, d, ud); }
inline void cb_on_audio(vask_session_t* s, vask_frame_header_t* h, void* d, void* ud) { cb_media("audio", s, h, d, ud); }

inline int cb_on_error(vask_session_t* s, vask_error_e err, void* ud)
{
    Event e;
    e.kind = "error";
    e.session = s;
    e.code = err;
    e.user_data = ud;
    rec().push(e);
    return 0;
}

inline void cb_on_cmd(vask_session_t* s, vask_cmd_e cmd, void* params, unsigned int len, void* ud)
{
    Event e;
    e.kind = "cmd";
    e.session = s;
    e.cmd = cmd;
    e.user_data = ud;
    e.data.assign((uint8_t*)params, (uint8_t*)params + len);
    rec().push(e);
}

inline int cb_statistics(vask_session_t*, void* data, int length)
{
    {
        std::lock_guard<std::mutex> l(rec().m);
        // Built from pointer and length, so a terminating zero is not needed.
        rec().reports.emplace_back((const char*)data, (size_t)length);
    }
    rec().cv.notify_all();
    return 0;
}

inline void cb_on_rdt(vask_session_t* s, void* data, uint32_t len, void* ud)
{
    Event e;
    e.kind = "rdt";
    e.session = s;
    e.user_data = ud;
    e.data.assign((uint8_t*)data, (uint8_t*)data + len);
    rec().push(e);
}

inline void register_callbacks()
{
    // The arguments go by position, so their order must follow the declaration in vask.h. One set
    // serves every session of the process.
    register_vask_client_callback(cb_rpc_send, cb_on_connect, cb_on_disconnect, cb_on_video, cb_on_audio, cb_on_error,
                                  cb_on_cmd, cb_statistics, cb_on_rdt);
}

inline std::string hex(const uint8_t* p, size_t n)
{
    // sodium_bin2hex also writes a terminating zero, hence the extra byte: 32 bytes need 65
    // characters, and the resize leaves 64.
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(&s[0], s.size(), p, n);
    s.resize(n * 2);
    return s;
}

inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

inline std::vector<uint8_t> unhex(const std::string& h)
{
    std::vector<uint8_t> v(h.size() / 2);
    size_t n = 0;
    sodium_hex2bin(v.data(), v.size(), h.data(), h.size(), nullptr, &n, nullptr);
    // Cut to what was decoded, so text with a character that is not a hex digit comes back shorter
    // and raises no error.
    v.resize(n);
    return v;
}

// The camera's key pair: a fixed secret so the tests can compute what the camera computes.
struct PeerKeys {
    uint8_t sk[32], pk[32];
    std::string sk_hex, pk_hex, sign_hex;
    PeerKeys()
    {
        // Gives the bytes 40, 41 and so on up to 5f in hex. Being fixed, they can go to the peer
        // on its command line and serve the test's own calculation as well.
        for (int i = 0; i < 32; ++i)
            sk[i] = (uint8_t)(0x40 + i);
        crypto_scalarmult_base(pk, sk);
        sk_hex = hex(sk, 32);
        pk_hex = hex(pk, 32);
        uint8_t sign[32];
        // Gives the bytes c0 to df in hex. The peer merely compares them with what the client
        // sends back, so they need not be a real signature.
        for (int i = 0; i < 32; ++i)
            sign[i] = (uint8_t)(0xC0 ^ i);
        sign_hex = hex(sign, 32);
    }
};

inline const PeerKeys& keys()
{
    static PeerKeys k;
    return k;
}

inline std::string reply(int vendor, const std::string& p2p_id, const std::string& obj = "result",
                         const std::string& pub = keys().pk_hex, const std::string& sign = keys().sign_hex)
{
    // The values are inserted without escaping, so they must not contain quotes or backslashes.
    // The parameter obj renames the member that holds the vendor data, for answers of another
    // shape.
    return "{\"public_key\":\"" + pub + "\",\"sign\":\"" + sign + "\",\"" + obj + "\":{\"vendor\":" +
           std::to_string(vendor) + ",\"vendor_params\":{\"p2p_id\":\"" + p2p_id + "\"}}}";
}

inline std::string unique_uid(const char* tag)
{
    static int n = 0;
    char b[32];
    // The tag is cut to 4 characters, then come 6 digits of the process id and 4 of the counter.
    // Tag "WIRE" in process 1234567 gives "WIRE2345670001". A shorter tag gives a shorter uid.
    snprintf(b, sizeof b, "%.4s%06d%04d", tag, (int)getpid() % 1000000, ++n);
    return b;  // 14 characters
}

// The record points into `did`, so it must outlive the record (no temporaries).
vask_device_info_t device(std::string&& did, const char* model = "kvo.camera.c1") = delete;
inline vask_device_info_t device(const std::string& did, const char* model = "kvo.camera.c1")
{
    vask_device_info_t d{};
    d.did = const_cast<char*>(did.c_str());
    d.did_len = (uint32_t)did.size();
    d.model = const_cast<char*>(model);
    d.device_model_len = (uint32_t)strlen(model);
    d.sdk_type = const_cast<char*>("desktop");
    // The length of "desktop" without its terminating zero, counted like the other two lengths.
    d.device_sdk_type_len = 7;
    return d;
}

// Names of the threads of this process (the library names each of its threads).
inline std::vector<std::string> thread_names()
{
    std::vector<std::string> out;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        // Skips the entries "." and "..", which are not threads.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread may end between the listing and this read. Its name then stays empty and is
        // still added to the list.
        std::getline(f, name);
        out.push_back(name);
    }
    closedir(d);
    return out;
}

inline std::vector<std::string> library_threads()
{
    // Lets a test see which of the library's threads are running. The kernel keeps 15 characters
    // of a thread name, and "session_preopen" is exactly that long.
    std::vector<std::string> out;
    for (auto& n : thread_names())
        for (const char* p : {"command_", "vask_av_", "video_", "rdt_", "tutk_retry", "session_preopen"})
            if (n.rfind(p, 0) == 0)
                out.push_back(n);
    return out;
}

inline bool wait_until(const std::function<bool()>& pred, int ms = 20000)
{
    // The steady clock is not moved by changes of the system time, so the limit holds.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so a condition met during the final sleep still counts.
    // With ms = 0 the predicate is still evaluated once.
    return pred();
}

// The camera peer in its own process.
struct Peer {
    pid_t pid = -1;
    std::string uid, log;
    // The raw value from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS. It stays -1
    // until wait_exit() has reaped the peer.
    int status = -1;

    Peer(const std::string& id, const std::vector<std::string>& extra = {}) : uid(id)
    {
        log = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/peer-" + id + ".log";
        unlink(log.c_str());
        // A ready file left by an earlier run would end the wait below before this peer has logged
        // in. The log goes too, because the peer appends to it.
        unlink((log + ".ready").c_str());
        // The order is the peer's argument order: uid, secret, sign, log. The first extra becomes
        // its fifth argument, the mode such as "no-av".
        std::vector<std::string> args = {VASK_TEST_PEER, uid, keys().sk_hex, keys().sign_hex, log};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        bool ready = wait_until([&] { return access((log + ".ready").c_str(), F_OK) == 0; }, 20000);
        // Reports the failure without ending the constructor, so the test goes on.
        EXPECT_TRUE(ready) << "peer did not log in";
    }
    bool wait_exit(int ms = 20000)
    {
        // An already reaped peer counts as ended, and its number must not be waited for again.
        if (pid < 0)
            return true;
        bool done = wait_until(
            [&] {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) == pid) {
                    status = st;
                    pid = -1;
                    return true;
                }
                return false;
            },
            ms);
        return done;
    }
    std::vector<std::string> lines(const std::string& kind)
    {
        // Reads the whole file anew on each call, so it can be polled while the peer writes. The
        // added space keeps "cmdplain" and "cmdid" lines out of a search for "cmd".
        std::vector<std::string> out;
        std::ifstream f(log);
        std::string line;
        while (std::getline(f, line))
            if (line.rfind(kind + " ", 0) == 0)
                out.push_back(line.substr(kind.size() + 1));
        return out;
    }
    ~Peer()
    {
        // The peer gets 5 seconds to end by itself. The blocking waitpid after the signal leaves
        // no zombie behind.
        if (pid > 0 && !wait_exit(5000)) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The process set-up of a client: libsodium, the SDK through the library, the callbacks.
class ClientEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        // sodium_init returns 1 when the library was set up before, which is fine here, so just
        // negative values fail.
        ASSERT_GE(sodium_init(), 0);
        ASSERT_EQ(vask_client_init(), 0);
        register_callbacks();
    }
};

// Parses a report and checks that it carries the head, the kind's array and its members.
inline ::testing::AssertionResult report_has(const std::string& text, const char* kind,
                                             const std::vector<const char*>& members)
{
    cJSON* root = cJSON_Parse(text.c_str());
    if (!root)
        return ::testing::AssertionFailure() << "not JSON: " << text;
    // Frees the tree before returning, so the checks below can leave early without a leak.
    auto fail = [&](const std::string& why) {
        cJSON_Delete(root);
        return ::testing::AssertionFailure() << why << " in " << text;
    };
    cJSON* head = cJSON_GetObjectItem(root, "head");
    // The cJSON lookups accept a null object, so a report without a head ends here as "head lacks
    // did".
    for (const char* m : {"did", "model", "sdkType", "version"})
        if (!cJSON_IsString(cJSON_GetObjectItem(head, m)))
            return fail(std::string("head lacks ") + m);
    // Reading valuestring is possible because the loop above has proved that version is a string.
    if (std::string(cJSON_GetObjectItem(head, "version")->valuestring) != "3.1.3")
        return fail("wrong version");
    cJSON* arr = cJSON_GetObjectItem(root, kind);
    // A report must hold exactly one item of its kind; an empty array fails like a missing one.
    if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) != 1)
        return fail(std::string("no array ") + kind);
    cJSON* item = cJSON_GetArrayItem(arr, 0);
    for (const char* m : members)
        if (!cJSON_GetObjectItem(item, m))
            return fail(std::string("lacks ") + m);
    cJSON* common = cJSON_GetObjectItem(item, "common");
    // The common block is optional, but when present it must have its four members.
    if (common) {
        for (const char* m : {"vendorItem", "linkType", "channelId", "createTime"})
            if (!cJSON_GetObjectItem(common, m))
                return fail(std::string("common lacks ") + m);
    }
    cJSON_Delete(root);
    return ::testing::AssertionSuccess();
}

inline double report_number(const std::string& text, const char* kind, const char* member)
{
    cJSON* root = cJSON_Parse(text.c_str());
    cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItem(root, kind), 0);
    cJSON* v = cJSON_GetObjectItem(item, member);
    // Broken JSON, a missing item and a value that is not a number all give -1e9, so a test that
    // expects a value of 0 or more fails clearly. The number is copied before the tree is deleted.
    double d = cJSON_IsNumber(v) ? v->valuedouble : -1e9;
    cJSON_Delete(root);
    return d;
}

// Hands a reply back on a thread of its own, as the application's thread pool does.
inline std::thread answer_async(void* id, const std::string& text)
{
    // The id and the text are copied into the thread, so the caller's string may go away, but the
    // returned thread has to be joined.
    return std::thread([id, text] { invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size()); });
}

}  // namespace vt
