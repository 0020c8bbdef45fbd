// Operating-system layer: thread naming and start, clocks, and the forwarders through which
// the library calls the application's callbacks.
#include "vask_porting.h"

#include <atomic>
#include <future>

#include <csignal>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <system_error>
#include <time.h>

static std::atomic<vask_rpc_send_callback> vask_rpc_send_callback_handler{nullptr};
static std::atomic<vask_on_connect_callback> vask_on_connect_callback_handler{nullptr};
static std::atomic<vask_on_disconnect_callback> vask_on_disconnect_callback_handler{nullptr};
static std::atomic<vask_on_video_callback> vask_on_video_callback_handler{nullptr};
static std::atomic<vask_on_audio_callback> vask_on_audio_callback_handler{nullptr};
static std::atomic<vask_on_error_callback> vask_on_error_callback_handler{nullptr};
static std::atomic<vask_on_cmd_callback> vask_on_cmd_callback_handler{nullptr};
static std::atomic<vask_statistic_callback> vask_statistic_callback_handler{nullptr};
static std::atomic<vask_on_rdt_data_callback> vask_on_rdt_data_callback_handler{nullptr};

void register_vask_client_callback(vask_rpc_send_callback rpc_send, vask_on_connect_callback on_connect,
                                   vask_on_disconnect_callback on_disconnect, vask_on_video_callback on_video_data,
                                   vask_on_audio_callback on_audio_data, vask_on_error_callback on_error,
                                   vask_on_cmd_callback on_cmd, vask_statistic_callback statistics,
                                   vask_on_rdt_data_callback on_rdt_data)
{
    vask_rpc_send_callback_handler = rpc_send;
    vask_on_connect_callback_handler = on_connect;
    vask_on_disconnect_callback_handler = on_disconnect;
    vask_on_video_callback_handler = on_video_data;
    vask_on_audio_callback_handler = on_audio_data;
    vask_on_error_callback_handler = on_error;
    vask_on_cmd_callback_handler = on_cmd;
    vask_statistic_callback_handler = statistics;
    vask_on_rdt_data_callback_handler = on_rdt_data;
}

int invoke_vask_rpc_process(void* rpc_id, const char* msg, unsigned int length)
{
    return vask_rpc_process(rpc_id, msg, length);
}

// A callback slot left empty is treated as refusing (or ignoring), never called.
int vask_rpc_send(void* rpc_id, const char* method, const char* params)
{
    auto cb = vask_rpc_send_callback_handler.load();
    return cb ? cb(rpc_id, method, params) : -1;
}

int vask_on_connect(vask_session_t* s, void** user_data)
{
    auto cb = vask_on_connect_callback_handler.load();
    return cb ? cb(s, user_data) : 0;
}

int vask_on_disconnect(vask_session_t* s, vask_error_e e, void* user_data)
{
    auto cb = vask_on_disconnect_callback_handler.load();
    return cb ? cb(s, e, user_data) : 0;
}

void vask_on_video_data(vask_session_t* s, vask_frame_header_t* h, void* data, void* user_data)
{
    if (auto cb = vask_on_video_callback_handler.load())
        cb(s, h, data, user_data);
}

void vask_on_audio_data(vask_session_t* s, vask_frame_header_t* h, void* data, void* user_data)
{
    if (auto cb = vask_on_audio_callback_handler.load())
        cb(s, h, data, user_data);
}

int vask_on_error(vask_session_t* s, vask_error_e e, void* user_data)
{
    auto cb = vask_on_error_callback_handler.load();
    return cb ? cb(s, e, user_data) : 0;
}

void vask_on_cmd(vask_session_t* s, vask_cmd_e cmd, void* params, unsigned int length, void* user_data)
{
    if (auto cb = vask_on_cmd_callback_handler.load())
        cb(s, cmd, params, length, user_data);
}

int vask_statistics(vask_session_t* s, void* data, int length)
{
    auto cb = vask_statistic_callback_handler.load();
    return cb ? cb(s, data, length) : -1;
}

void vask_on_rdt_data(vask_session_t* s, void* data, uint32_t length, void* user_data)
{
    if (auto cb = vask_on_rdt_data_callback_handler.load())
        cb(s, data, length, user_data);
}

int vask_on_server_ready(vask_session_t*) { return 0; }

void vask_set_pthread_name(const char* name)
{
    char n[16];
    snprintf(n, sizeof n, "%s", name);
    pthread_setname_np(pthread_self(), n);
}

uint64_t vask_realtime_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

uint64_t vask_monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Never 0, so 0 can mean "not set".
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + 1;
}

void vask_sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
// The crash handler a program installs runs on the alternate signal stack of the thread
// that crashed, and each thread has its own: without one, a stack overflow on a thread
// of ours would end the process with no dump. Installed at the thread's start, put back
// and freed at its end.
class VaskAltStack {
public:
    static constexpr size_t kSize = 64 * 1024;
    VaskAltStack() {
        stack_t cur;
        if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE) && cur.ss_size >= kSize) return;
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        void *map = mmap(nullptr, kSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (map == MAP_FAILED) return;
        mprotect(map, page, PROT_NONE);   // guard page: an overflowing handler faults
        stack_t ss{};
        ss.ss_sp = static_cast<char *>(map) + page;
        ss.ss_size = kSize;
        if (sigaltstack(&ss, &previous_) != 0) {
            munmap(map, kSize + page);
            return;
        }
        map_ = map;
        mapSize_ = kSize + page;
    }
    ~VaskAltStack() {
        if (!map_) return;
        stack_t cur;
        if (sigaltstack(nullptr, &cur) != 0 || (cur.ss_flags & SS_ONSTACK) ||
            cur.ss_sp != static_cast<char *>(map_) + (mapSize_ - kSize))
            return;   // in use or replaced: leaving it mapped is the lesser harm
        stack_t back = previous_;
        if (back.ss_flags & SS_DISABLE) back = stack_t{nullptr, SS_DISABLE, 0};
        sigaltstack(&back, nullptr);
        munmap(map_, mapSize_);
    }
    VaskAltStack(const VaskAltStack &) = delete;
    VaskAltStack &operator=(const VaskAltStack &) = delete;

private:
    void *map_ = nullptr;
    size_t mapSize_ = 0;
    stack_t previous_{};
};
}  // namespace

bool vask_thread_start(std::thread& t, const char* name, std::function<void()> body)
{
    std::string n = name;
    // The body waits until its handle is stored: a session that ends at once on its own
    // thread detaches that handle, and one it found empty would stay joinable and end the
    // process when the session is freed.
    auto stored = std::make_shared<std::promise<void>>();
    std::shared_future<void> handle_in_place = stored->get_future().share();
    try {
        t = std::thread([n, body = std::move(body), handle_in_place] {
            handle_in_place.wait();
            VaskAltStack stack;
            vask_set_pthread_name(n.c_str());
            VLOGI("thread start: %s\n", n.c_str());
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    stored->set_value();
    return true;
}
