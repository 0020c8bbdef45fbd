// Encrypted video through a library session (device role to client role, both in this
// process, over loopback as two processes would talk) over TUTK and CS2, beside the two
// limits a session cannot beat: raw libsodium ChaCha20 and the bare stand-in carrying the
// same frames. Frame sizes 1 KiB, 64 KiB and the largest a session sends (send size - 64).
// BM_SessionLatency sends 64 KiB frames at 30 per second and reports p50/p99 in ms, and
// beside them the worst stall a plain sleeping thread saw meanwhile.
#include "ppcs_api.h"
#include "tutk_api.h"
#include "vask.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sched.h>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBatch = 16;              // frames in flight per iteration
constexpr int kLargest = 0x80000 - 64;  // the default send size less the frame header room

uint64_t now_ns()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string registry()
{
    static std::string d = [] {
        std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vask-bench-" +
                          std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        setenv("KVO_P2P_DIR", dir.c_str(), 1);
        return dir;
    }();
    return d;
}

// The stand-ins serve one device id per process: the bare pairs and the library's device
// role share it.
std::string device_id(int vendor)
{
    return std::string(vendor == 1 ? "vask-bench-tutk-" : "vask-bench-cs2-") + std::to_string(getpid());
}

// Waits until `count` reaches `target`; gives up after a quiet spell (frames lost on the
// way do not hang the run) and returns how many never came. The quiet spell is added to
// *idle_s, so that a measurement can leave it out.
long wait_for(const std::atomic<long>& count, long target, double* idle_s = nullptr)
{
    long last = count.load();
    auto quiet_since = std::chrono::steady_clock::now();
    while (count.load(std::memory_order_acquire) < target) {
        long c = count.load();
        auto now = std::chrono::steady_clock::now();
        if (c != last) {
            last = c;
            quiet_since = now;
        } else if (now - quiet_since > std::chrono::seconds(2)) {
            if (idle_s)
                *idle_s += std::chrono::duration<double>(now - quiet_since).count();
            return target - c;
        }
        sched_yield();
    }
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---------------------------------------------------------------- raw ChaCha20

void BM_ChaCha20(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    std::vector<uint8_t> in(n, 'k'), out(n + 8);
    uint8_t key[32] = {1}, nonce[8] = {2};
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            randombytes_buf(nonce, sizeof nonce);
            crypto_stream_chacha20_xor(out.data() + 8, in.data(), n, nonce, key);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * (int64_t)n);
}

// ---------------------------------------------------------------- bare stand-ins

struct Bare {
    std::function<int(const char*, int)> send;  // 0, or retry
    std::function<int(char*, int)> recv;        // >= 0 a frame (or a lost one), < 0 none yet
    std::atomic<long> received{0};
    // Only the link being measured polls: an idle reader that kept spinning would take a
    // core from everything measured after it.
    std::atomic<bool> active{false};
    std::thread reader;
    void start()
    {
        reader = std::thread([this] {
            std::vector<char> buf(0x80000 + 64);
            for (;;) {
                if (recv(buf.data(), (int)buf.size()) >= 0)
                    received.fetch_add(1, std::memory_order_release);
                else if (active.load(std::memory_order_relaxed))
                    sched_yield();
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        reader.detach();
    }
};

Bare& bare_tutk()
{
    static Bare* b = [] {
        registry();
        auto* l = new Bare;
        IOTC_Initialize2(0);
        avInitialize(32);
        RDT_Initialize();
        IOTC_Device_Login(device_id(1).c_str());
        static int dev_av = -1, cli_av = -1;
        std::thread dev([] {
            int sid = IOTC_Listen(10000);
            int resend = 0;
            dev_av = avServStart3(sid, nullptr, 10, 0, 0, &resend);
            avServSetResendSize(dev_av, 0x80000 / 1024);  // as a session sizes it
        });
        int sid = IOTC_Get_SessionID();
        IOTC_Connect_ByUID_Parallel(device_id(1).c_str(), sid);
        unsigned type;
        int resend;
        cli_av = avClientStart2(sid, "a", "b", 10, &type, 0, &resend);
        dev.join();
        static char info[32] = {};
        l->send = [](const char* p, int n) { return avSendFrameData(dev_av, p, n, info, 32) >= 0 ? 0 : -1; };
        l->recv = [](char* p, int max) {
            char inf[32];
            unsigned idx;
            int r = avRecvFrameData(cli_av, p, max, inf, 32, &idx);
            return r == AV_ER_LOSED_THIS_FRAME ? 0 : r;
        };
        l->start();
        return l;
    }();
    return *b;
}

Bare& bare_ppcs()
{
    static Bare* b = [] {
        registry();
        auto* l = new Bare;
        PPCS_Initialize("bench");
        static int dev_h = -1, cli_h = -1;
        std::thread dev([] { dev_h = PPCS_Listen(device_id(4).c_str(), 10, 0, 1, "lic"); });
        for (int i = 0; i < 500 && cli_h < 0; ++i) {
            cli_h = PPCS_ConnectByServer(device_id(4).c_str(), 0x7E, 0, "bench");
            if (cli_h < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        dev.join();
        auto write_all = [](const char* p, int n) {
            while (n > 0) {
                int w = PPCS_Write(dev_h, 2, p, n);
                if (w < 0)
                    return -1;
                p += w;
                n -= w;
            }
            return 0;
        };
        l->send = [write_all](const char* p, int n) {
            uint32_t len = htonl((uint32_t)n + 32);
            char header[32] = {};
            write_all(reinterpret_cast<char*>(&len), 4);
            write_all(header, 32);
            return write_all(p, n);
        };
        auto read_all = [](char* p, int n) {
            while (n > 0) {
                int got = n;
                int r = PPCS_Read(cli_h, 2, p, &got, 200);
                if (r != ERROR_PPCS_SUCCESSFUL && r != ERROR_PPCS_TIME_OUT)
                    return false;
                p += got;
                n -= got;
            }
            return true;
        };
        l->recv = [read_all](char* p, int max) {
            uint32_t len = 0;
            if (!read_all(reinterpret_cast<char*>(&len), 4))
                return -1;
            len = ntohl(len);
            return (int)len <= max && read_all(p, (int)len) ? (int)len : -1;
        };
        l->start();
        return l;
    }();
    return *b;
}

// Frames lost on the way (a receiver that fell behind) are not counted as carried. The
// "lost" counter is left out when nothing was lost: across repetitions its coefficient of
// variation would be 0 / 0, which the JSON output prints as NaN, and NaN is not JSON.
void report_carried(benchmark::State& state, int size, long lost)
{
    int64_t carried = (int64_t)state.iterations() * kBatch - lost;
    state.SetItemsProcessed(carried);
    state.SetBytesProcessed(carried * (int64_t)size);
    if (lost)
        state.counters["lost"] = (double)lost;
}

// Frames may be in flight up to about 4 MiB, as in a stream; each run ends drained.
long window_frames(int size) { return std::max(2L * kBatch, (4L << 20) / size); }

void run_bare(benchmark::State& state, Bare& link)
{
    const int size = (int)state.range(0);
    std::vector<char> frame((size_t)size, 'k');
    long sent = link.received.load();
    long lost = 0;
    link.active = true;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double idle = 0;
        for (int i = 0; i < kBatch; ++i)
            while (link.send(frame.data(), size) != 0)
                sched_yield();
        sent += kBatch;
        long miss = wait_for(link.received, sent - window_frames(size), &idle);
        lost += miss;
        sent -= miss;
        state.SetIterationTime(std::max(1e-9, seconds_since(t0) - idle));
    }
    lost += wait_for(link.received, sent);
    link.active = false;
    report_carried(state, size, lost);
}

void BM_BareTutk(benchmark::State& s) { run_bare(s, bare_tutk()); }
void BM_BarePpcs(benchmark::State& s) { run_bare(s, bare_ppcs()); }

// ---------------------------------------------------------------- library sessions

const char kP2pKey[] = "00112233445566778899aabbccddeeff";
const uint8_t kToken[] = {0x6b, 0x76, 0x6f, 0x31};

struct Rig {
    int vendor = 0;
    std::string did, p2p_id;
    std::string dev_pub, req_key;
    std::mutex m;
    std::vector<vask_session_t*> connected;
    vask_session_t* cli = nullptr;
    vask_session_t* dev = nullptr;
    std::atomic<long> frames{0};
    std::atomic<bool> timing{false};
    std::mutex lat_m;
    std::vector<double> latencies_ms;
};
Rig* g_rig = nullptr;

std::string json_string(const std::string& text, const std::string& name)
{
    size_t at = text.find("\"" + name + "\":\"");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return text.substr(at, text.find('"', at) - at);
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(&s[0], s.size(), p, n);
    s.resize(n * 2);
    return s;
}

// The cloud's part, done here: the device's registration reply, and the client's vendor
// reply with the sign over its key that the device checks.
std::string answer(const std::string& method, const std::string& params)
{
    Rig& r = *g_rig;
    std::string vp = "{\"p2p_id\":\"" + r.p2p_id + "\",\"license\":\"L\",\"crc_key\":\"C\",\"init_string\":\"I\"}";
    if (method.rfind("_sync", 0) == 0) {
        r.dev_pub = json_string(params, "public_key");
        r.req_key = json_string(params, "req_key");
        return "{\"result\":{\"p2p_key\":\"" + std::string(kP2pKey) + "\",\"vendor\":" + std::to_string(r.vendor) +
               ",\"vendor_params\":" + vp + "}}";
    }
    std::string app = json_string(params, "app_pubkey");
    uint8_t a[16], b[16];
    sodium_hex2bin(a, 16, kP2pKey, 32, nullptr, nullptr, nullptr);
    sodium_hex2bin(b, 16, r.req_key.c_str(), 32, nullptr, nullptr, nullptr);
    for (int i = 0; i < 16; ++i)
        a[i] ^= b[i];
    std::string text = r.did + "-" + hex(kToken, sizeof kToken) + "-" + hex(a, 16) + "-" + r.dev_pub;
    uint8_t sign[32];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(app.data()), app.size());
    crypto_auth_hmacsha256_final(&st, sign);
    return "{\"public_key\":\"" + r.dev_pub + "\",\"sign\":\"" + hex(sign, 32) + "\",\"result\":{\"vendor\":" +
           std::to_string(r.vendor) + ",\"vendor_params\":" + vp + "}}";
}

int cb_rpc_send(void* id, const char* method, const char* params)
{
    std::string text = answer(method, params);
    std::thread([id, text] { invoke_vask_rpc_process(id, text.c_str(), (unsigned)text.size()); }).detach();
    return 0;
}

int cb_on_connect(vask_session_t* s, void**)
{
    std::lock_guard<std::mutex> l(g_rig->m);
    g_rig->connected.push_back(s);
    return 0;
}

int cb_on_disconnect(vask_session_t* s, vask_error_e, void*)
{
    if (g_rig && s == g_rig->dev)
        vask_server_session_close(s);
    return 0;
}

void cb_on_video(vask_session_t* s, vask_frame_header_t* h, void*, void*)
{
    Rig* r = g_rig;
    if (!r || s != r->cli)
        return;
    if (r->timing.load()) {
        double ms = (double)(now_ns() - h->timestamp) / 1e6;
        std::lock_guard<std::mutex> l(r->lat_m);
        r->latencies_ms.push_back(ms);
    }
    r->frames.fetch_add(1, std::memory_order_release);
}
void cb_on_audio(vask_session_t*, vask_frame_header_t*, void*, void*) {}
int cb_on_error(vask_session_t*, vask_error_e, void*) { return 0; }
void cb_on_cmd(vask_session_t*, vask_cmd_e, void*, unsigned int, void*) {}
int cb_statistics(vask_session_t*, void*, int) { return 0; }
void cb_on_rdt(vask_session_t*, void*, uint32_t, void*) {}

void rig_down()
{
    if (!g_rig)
        return;
    vask_client_session_close(g_rig->cli);
    vask_server_finish();
    delete g_rig;
    g_rig = nullptr;
}

Rig* rig(int vendor)
{
    if (g_rig && g_rig->vendor == vendor)
        return g_rig;
    rig_down();
    registry();
    static bool once = [] {
        register_vask_client_callback(cb_rpc_send, cb_on_connect, cb_on_disconnect, cb_on_video, cb_on_audio,
                                      cb_on_error, cb_on_cmd, cb_statistics, cb_on_rdt);
        // The library logs to standard output unless given a file, and standard output
        // carries the results (JSON with --benchmark_format=json).
        std::string log = registry() + "/vask.log";
        if (FILE* f = fopen(log.c_str(), "a"))
            fclose(f);
        vask_log_set_path(log.c_str());
        vask_log_set_level(VASK_LOG_ERROR);
        return vask_client_init() == 0;
    }();
    (void)once;
    g_rig = new Rig;
    Rig& r = *g_rig;
    r.vendor = vendor;
    r.did = "bench-cam-" + std::to_string(vendor);
    r.p2p_id = device_id(vendor);
    std::string model = "kvo.camera.bench";
    vask_device_info_t info{};
    info.did = const_cast<char*>(r.did.c_str());
    info.model = const_cast<char*>(model.c_str());
    vask_server_config_t cfg{};
    cfg.max_session_num = 2;
    cfg.device_token = (char*)kToken;
    cfg.device_token_len = sizeof kToken;
    if (vask_server_init(&info, &cfg) != 0)
        abort();
    struct stat st;
    for (int i = 0; i < 500 && stat((registry() + "/" + r.p2p_id).c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.cli = vask_client_session_open(&info, nullptr);
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard<std::mutex> l(r.m);
            if (r.connected.size() >= 2)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> l(r.m);
    if (r.connected.size() < 2 || !r.cli)
        abort();
    for (auto* s : r.connected)
        if (s != r.cli)
            r.dev = s;
    return g_rig;
}

int send_frame(Rig& r, const std::vector<uint8_t>& frame, uint32_t seq)
{
    vask_frame_header_t h{};
    h.length = (uint32_t)frame.size();
    h.sequence = seq;
    h.flags = seq == 0 ? FLAG_FRAME_TYPE_IFRAME : 0;
    for (;;) {
        h.timestamp = now_ns();
        int ret = vask_video_send(r.dev, &h, const_cast<uint8_t*>(frame.data()));
        // A full send buffer (CS2 ring, TUTK resend buffer) asks the sender to wait.
        if (ret != VASK_ERR_NO_BUFFER && ret != VASK_ERR_CHANNEL_EXCEED_MAX_SIZE)
            return ret;
        sched_yield();
    }
}

void run_session(benchmark::State& state, int vendor)
{
    Rig& r = *rig(vendor);
    const int size = (int)state.range(0);
    std::vector<uint8_t> frame((size_t)size, 'k');
    long sent = r.frames.load();
    long lost = 0;
    uint32_t seq = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double idle = 0;
        for (int i = 0; i < kBatch; ++i)
            if (send_frame(r, frame, seq++) != 0) {
                state.SkipWithError("send failed");
                return;
            }
        sent += kBatch;
        long miss = wait_for(r.frames, sent - window_frames(size), &idle);
        lost += miss;
        sent -= miss;
        state.SetIterationTime(std::max(1e-9, seconds_since(t0) - idle));
    }
    lost += wait_for(r.frames, sent);
    report_carried(state, size, lost);
}

void BM_SessionTutk(benchmark::State& s) { run_session(s, VENDOR_TUTK); }
void BM_SessionCs2(benchmark::State& s) { run_session(s, VENDOR_CS2_NETWORK); }

void BM_SessionLatency(benchmark::State& state)
{
    Rig& r = *rig((int)state.range(0));
    std::vector<uint8_t> frame(64 * 1024, 'k');
    // Beside the frames a thread sleeps 1 ms at a time and keeps its worst overshoot: a
    // stall of the machine itself shows there too, and is not the session's.
    std::atomic<bool> probing{true};
    double stall_ms = 0;
    std::thread probe([&] {
        while (probing.load()) {
            auto t = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stall_ms = std::max(stall_ms, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - t).count() - 1.0);
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> l(r.lat_m);
            r.latencies_ms.clear();
        }
        r.timing = true;
        long start = r.frames.load();
        auto next = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < 90; ++i) {
            send_frame(r, frame, i);
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
        wait_for(r.frames, start + 90);
        r.timing = false;
    }
    probing = false;
    probe.join();
    state.counters["stall_ms"] = stall_ms;
    std::lock_guard<std::mutex> l(r.lat_m);
    auto v = r.latencies_ms;
    std::sort(v.begin(), v.end());
    if (!v.empty()) {
        state.counters["p50_ms"] = v[v.size() / 2];
        state.counters["p99_ms"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    }
    state.counters["frames"] = (double)v.size();
}

}  // namespace

// The links time each batch themselves: the quiet wait that detects a lost frame is left out.
#define FRAME_SIZES ->Arg(1024)->Arg(64 * 1024)->Arg(kLargest)
BENCHMARK(BM_ChaCha20) FRAME_SIZES->UseRealTime();
BENCHMARK(BM_BareTutk) FRAME_SIZES->UseManualTime();
BENCHMARK(BM_BarePpcs) FRAME_SIZES->UseManualTime();
BENCHMARK(BM_SessionTutk) FRAME_SIZES->UseManualTime();
BENCHMARK(BM_SessionCs2) FRAME_SIZES->UseManualTime();
BENCHMARK(BM_SessionLatency)->Arg(VENDOR_TUTK)->Arg(VENDOR_CS2_NETWORK)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rig_down();
    return 0;
}
