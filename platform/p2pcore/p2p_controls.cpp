// Test controls: per process by environment (read once) and in-process.
#include "p2p_controls.h"
#include "p2p_core.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

namespace kvo::p2p::ctl {
namespace {

// One pending change to a message, used up by the first takeMangle() call whose kind and channel
// match.
struct Mangle {
    int kind, channel, action, bytes;
};

// The state shared by the hooks and the exported setters. The mutex guards the containers; the any
// flags mirror whether fails, delays, stalls and mangles hold entries, so that the usual case with
// no control set skips the lock.
struct Controls {
    std::mutex mu;
    std::map<std::string, int> states;
    std::map<std::string, std::pair<int, int>> fails;   // function -> (count, code)
    std::map<std::string, int> delays;
    std::set<std::string> stalls;
    std::deque<Mangle> mangles;
    // read on every read and write call: no lock for them
    std::atomic<int> readLimit{0};
    std::atomic<int> aliveMs{0};
    std::atomic<bool> noResend{false};
    std::atomic<bool> anyFail{false}, anyDelay{false}, anyStall{false}, anyMangle{false};
};

// Null gives an empty list and empty items are dropped, so "a,,b" has two parts. A FAIL entry such
// as "open::5" therefore also has two parts instead of three and is skipped.
std::vector<std::string> split(const char *s, char sep) {
    std::vector<std::string> out;
    if (!s) return out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep))
        if (!item.empty()) out.push_back(item);
    return out;
}

// Zero marks an unknown word, as in actionOf(); loadEnv() drops a mangle entry for which either
// returns it.
int kindOf(const std::string &k) {
    if (k == "ioctrl") return KVO_P2P_KIND_IOCTRL;
    if (k == "video") return KVO_P2P_KIND_VIDEO;
    if (k == "audio") return KVO_P2P_KIND_AUDIO;
    if (k == "rdt") return KVO_P2P_KIND_RDT;
    if (k == "ppcs") return KVO_P2P_KIND_PPCS;
    return 0;
}

int actionOf(const std::string &a) {
    if (a == "drop") return KVO_P2P_MANGLE_DROP;
    if (a == "dup") return KVO_P2P_MANGLE_DUPLICATE;
    if (a == "trunc") return KVO_P2P_MANGLE_TRUNCATE;
    return 0;
}

// Call this with the mutex held after each change to the four containers, or the hooks would miss
// new entries or keep taking the lock for nothing.
void refreshFlags(Controls &c) {
    c.anyFail = !c.fails.empty();
    c.anyDelay = !c.delays.empty();
    c.anyStall = !c.stalls.empty();
    c.anyMangle = !c.mangles.empty();
}

// Runs inside the one-time initialisation in controls(), before another thread can reach the
// object, so it takes no lock. An id listed under several states ends with the last one assigned:
// busy over offline over asleep.
void loadEnv(Controls &c) {
    for (auto &id : split(getenv("KVO_P2P_ASLEEP"), ',')) c.states[id] = KVO_P2P_STATE_ASLEEP;
    for (auto &id : split(getenv("KVO_P2P_OFFLINE"), ',')) c.states[id] = KVO_P2P_STATE_OFFLINE;
    for (auto &id : split(getenv("KVO_P2P_BUSY"), ',')) c.states[id] = KVO_P2P_STATE_BUSY;
    for (auto &f : split(getenv("KVO_P2P_FAIL"), ',')) {
        auto p = split(f.c_str(), ':');
        // The parts are function, count and code: "open:2:-5" makes two calls of open yield -5.
        if (p.size() == 3) c.fails[p[0]] = {atoi(p[1].c_str()), atoi(p[2].c_str())};
    }
    for (auto &f : split(getenv("KVO_P2P_DELAY"), ',')) {
        auto p = split(f.c_str(), ':');
        if (p.size() == 2) c.delays[p[0]] = atoi(p[1].c_str());
    }
    for (auto &f : split(getenv("KVO_P2P_MANGLE"), ',')) {
        auto p = split(f.c_str(), ':');
        // The parts are action, kind, channel and an optional byte count: "trunc:video:1:64"
        // stores 64, and "drop:video:1" stores 0.
        if (p.size() >= 3 && actionOf(p[0]) && kindOf(p[1]))
            c.mangles.push_back({kindOf(p[1]), atoi(p[2].c_str()), actionOf(p[0]),
                                 p.size() > 3 ? atoi(p[3].c_str()) : 0});
    }
    for (auto &id : split(getenv("KVO_P2P_STALL"), ',')) c.stalls.insert(id);
    if (const char *v = getenv("KVO_P2P_READ_LIMIT")) c.readLimit = atoi(v);
    if (const char *v = getenv("KVO_P2P_ALIVE_MS")) c.aliveMs = atoi(v);
    if (const char *v = getenv("KVO_P2P_NO_RESEND")) c.noResend = atoi(v) != 0;
    refreshFlags(c);
}

Controls &controls() {
    // Allocated once and never deleted, so threads still running at process exit can go on using
    // it.
    static Controls *c = [] {
        auto *n = new Controls;
        loadEnv(*n);
        return n;
    }();
    return *c;
}

}  // namespace

// Applies the delay and failure set for a function and returns the code to inject, or 0 when there
// is none. Both can hit the same call: it sleeps first and then returns the code.
int enter(const char *fn) {
    Controls &c = controls();
    if (!c.anyFail.load() && !c.anyDelay.load()) return 0;
    int delay = 0, code = 0;
    {
        std::lock_guard<std::mutex> l(c.mu);
        auto d = c.delays.find(fn);
        if (d != c.delays.end()) delay = d->second;
        auto f = c.fails.find(fn);
        if (f != c.fails.end()) {
            code = f->second.second;
            // The count falls with each call: 2 becomes 1 and stays, then 1 becomes 0 and the
            // entry is erased, so the third call gets 0.
            if (--f->second.first <= 0) c.fails.erase(f);
            refreshFlags(c);
        }
    }
    // Sleeps outside the lock, so a delayed call does not block other threads that use the
    // controls.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return code;
}

int deviceState(const std::string &id) {
    Controls &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    auto s = c.states.find(id);
    return s == c.states.end() ? KVO_P2P_STATE_NORMAL : s->second;
}

int readLimit() { return controls().readLimit.load(std::memory_order_relaxed); }

bool noResend() { return controls().noResend.load(); }

bool stalled(const std::string &id) {
    Controls &c = controls();
    if (!c.anyStall.load()) return false;
    std::lock_guard<std::mutex> l(c.mu);
    // A "*" entry stalls all devices, whatever their id.
    return c.stalls.count("*") || c.stalls.count(id);
}

int aliveMs(int fallbackMs) {
    int ms = controls().aliveMs.load(std::memory_order_relaxed);
    return ms > 0 ? ms : fallbackMs;
}

// Takes the oldest entry that fits and leaves the others in their order. Without a match the two
// outputs are not written, so read them only after true.
bool takeMangle(int kind, int channel, int *action, int *bytes) {
    Controls &c = controls();
    if (!c.anyMangle.load()) return false;
    std::lock_guard<std::mutex> l(c.mu);
    for (auto it = c.mangles.begin(); it != c.mangles.end(); ++it) {
        if (it->kind == kind && it->channel == channel) {
            *action = it->action;
            *bytes = it->bytes;
            c.mangles.erase(it);
            refreshFlags(c);
            return true;
        }
    }
    return false;
}

}  // namespace kvo::p2p::ctl

using namespace kvo::p2p::ctl;

extern "C" {

KVO_P2P_EXPORT void kvo_p2p_set_device_state(const char *device_id, int state) {
    if (!device_id) return;
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    // Normal is stored as absence, which is what deviceState() reports for an unlisted id. States
    // have no flag, so none is refreshed here.
    if (state == KVO_P2P_STATE_NORMAL) c.states.erase(device_id);
    else c.states[device_id] = state;
}

KVO_P2P_EXPORT void kvo_p2p_fail_next(const char *function, int count, int code) {
    if (!function) return;
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    // A count of zero or less cancels a pending failure; otherwise the new pair replaces what was
    // left of the old one.
    if (count <= 0) c.fails.erase(function);
    else c.fails[function] = {count, code};
    refreshFlags(c);
}

KVO_P2P_EXPORT void kvo_p2p_set_delay(const char *function, int ms) {
    if (!function) return;
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    if (ms <= 0) c.delays.erase(function);
    else c.delays[function] = ms;
    refreshFlags(c);
}

KVO_P2P_EXPORT void kvo_p2p_set_read_limit(int bytes) {
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    c.readLimit = bytes > 0 ? bytes : 0;
}

KVO_P2P_EXPORT void kvo_p2p_mangle_next(int kind, int channel, int action, int bytes) {
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    // Appended, not replaced: two calls for the same kind and channel affect two messages, in the
    // order of the calls.
    c.mangles.push_back({kind, channel, action, bytes});
    refreshFlags(c);
}

KVO_P2P_EXPORT void kvo_p2p_set_stall(const char *device_id, int on) {
    if (!device_id) return;
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    if (on) c.stalls.insert(device_id);
    else c.stalls.erase(device_id);
    refreshFlags(c);
}

KVO_P2P_EXPORT void kvo_p2p_set_alive_ms(int ms) {
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    // Zero or less restores the fallback that the caller of aliveMs() passes in.
    c.aliveMs = ms > 0 ? ms : 0;
}

KVO_P2P_EXPORT void kvo_p2p_set_no_resend(int on) { controls().noResend = on != 0; }

// Also drops what came from the environment, which is read only once, so those settings do not
// return in this process.
KVO_P2P_EXPORT void kvo_p2p_reset_controls(void) {
    auto &c = controls();
    std::lock_guard<std::mutex> l(c.mu);
    c.states.clear();
    c.fails.clear();
    c.delays.clear();
    c.stalls.clear();
    c.mangles.clear();
    c.readLimit = 0;
    c.noResend = false;
    c.aliveMs = 0;
    // The containers are empty by now, so this clears the four flags and the hooks take their
    // lock-free path again.
    refreshFlags(c);
}

}  // extern "C"
