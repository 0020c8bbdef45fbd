// kvo-camera --tutk: an older camera, reached over the TUTK SDK without the session
// library. It logs in under its peer-to-peer id, accepts AV sessions whose view account
// it checks, streams a clip with 28-byte frame headers in the whole or the partial
// encryption layout, sends A-law sound (mu-law from a file named .ulaw) on the audio channel, answers the IO-control
// commands and serves its memory-card timeline over RDT.
//
//   kvo-camera --tutk [--admin URL] --did DID [--uid P2PID] [--password PW]
//              [--secret BASE64] [--model M] [--fw VERSION] [--full-encrypt N]
//              [--layout whole|partial] --media CLIP [--media-high CLIP] [--audio ALAW|ULAW]
//              [--audio-rate HZ (8000)]
//              [--size WxH]
//              [--timeline N] [--max-sessions N] [--account NAME] [--poll-ms N]
//              [--join-live 1]
//
// --admin is the stand-in cloud's admin address (http://127.0.0.1:PORT): what is not
// given on the command line (p2p_id, password, key pair, model, firmware, the model's
// full-encryption version) is read from the camera's record there, and the camera
// follows the record's power state: asleep (power 2) or offline refuses connects
// through the stand-in's device state and ends the running sessions. The layout is
// whole when the firmware's build reaches the full-encryption version (default 300).
// With --join-live 1 the live stream is that of an encoder running all the time: the
// clip loop is laid on the wall clock, and a start joins it at the next frame due,
// anywhere in a group of pictures rather than on its key frame.
// With --media-high (a clip of the same codec) a stream-control request for quality 3
// switches to that clip, any other quality back to --media: the answer goes at once, the
// switch at the first key frame at least two seconds later.
//
// Standard input, one command per line:
//   state normal|asleep|offline|busy   set the device state by hand
//   pause / resume                     stop and restart sending media (sessions stay)
//   deaf / hear                        stop and restart answering connects
//   stall                              every session goes silent, keep-alives too
//   timeline MODE      replies from now on: normal, allskip, odd (length not a
//                      multiple of 8), s0, sbig (S > L - 12), short (L = 8), huge
//                      (an announced length with no payload)
//   rdtnext HEX        the next timeline reply is exactly these bytes
//   quit
// Standard output, one event per line:
//   ready tutk <uid> <whole|partial>   logged in, accepting sessions
//   connect <n>                        session n accepted
//   login <n> <plain|signed> <account> the view account was accepted
//   login <n> refused <reason>
//   cmd <n> <type hex>                 an IO-control message arrived
//   body <n> <type> <text>             its body (type in decimal, as the session-library
//                                      mode logs its command ids): the text when every
//                                      byte is printable ASCII, else '#' and the bytes in hex
//   reply <n> <type> <text>            an IO-control message sent
//   sent <n> <seq> <unit> <key> <ms>   video frame seq (clip unit) sent at wall-clock ms
//   switched <n> <seq> <quality>       frame seq is the first of the other clip
//   rdt <n> <channel> open|closed|failed <code>
//   timeline <n> <request> <bytes>     a timeline reply written
//   state <normal|asleep|offline|busy>
//   disconnect <n> <code>
//   bye
#include "tutk_camera.h"

#include "camera_timeline.h"
#include "clip_file.h"
#include "p2p_controls.h"
#include "tutk_api.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cjson/cJSON.h>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvocam {
namespace {

constexpr unsigned kStart = 0x01FF;
constexpr unsigned kStop = 0x02FF;
constexpr unsigned kAudioStart = 0x0300;
constexpr unsigned kAudioStop = 0x0301;
constexpr unsigned kRdtStart = 0x0200;
constexpr unsigned kRdtStop = 0x0201;
constexpr unsigned kStreamCtrl = 0x0320;
constexpr unsigned kStreamCtrlResp = 0x0321;
constexpr unsigned kPanTilt = 0x1001;
constexpr unsigned kPlayback = 0xF001;
constexpr unsigned kMotor = 0xF005;
constexpr unsigned kMotorResp = 0xF006;

constexpr uint16_t kCodecH264 = 78;
constexpr uint16_t kCodecH265 = 80;
constexpr uint16_t kCodecUlaw = 137;
constexpr uint16_t kCodecAlaw = 138;

// The 28-byte frame header beside every media frame (little-endian host).
#pragma pack(push, 1)
struct FrameHeader {
    uint16_t codec = 0;
    uint8_t flags = 0;
    uint8_t reserved3[5] = {};
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t stamp = 0;
    uint8_t mode = 0;
    uint8_t reserved17[3] = {};
    uint32_t time = 0;
    uint8_t reserved24[4] = {};
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 28, "frame header is 28 bytes");

struct Options {
    std::string admin, did, uid, password, secretB64, model, fw, layout, media, mediaHigh, audio, size;
    std::string account = "admin";
    bool havePassword = false;
    int fullEncrypt = -1;
    int timeline = 0;
    int maxSessions = 4;
    int pollMs = 300;
    int audioRate = 8000;
    bool joinLive = false;
} g_opt;

using Unit = kvocam::ClipUnit;
std::vector<Unit> g_units;
std::vector<Unit> g_unitsHigh;  // --media-high
int64_t g_clipMsHigh = 0;
uint16_t g_widthHigh = 0, g_heightHigh = 0;
std::vector<uint8_t> g_alaw;  // G.711 bytes: mu-law when the file is named .ulaw
uint16_t g_audioCodec = kCodecAlaw;
int64_t g_clipMs = 0;
uint16_t g_codec = kCodecH264;
uint16_t g_width = 0, g_height = 0;
bool g_whole = true;
std::vector<uint8_t> g_secret;  // the camera's X25519 secret key, 32 bytes or none

std::atomic<bool> g_quit{false};
std::atomic<bool> g_paused{false};
std::atomic<bool> g_deaf{false};
std::mutex g_timelineMutex;
std::string g_timelineMode = "normal";
std::vector<uint8_t> g_rdtNext;
bool g_haveRdtNext = false;

std::mutex g_outMutex;
void emit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void emit(const char* fmt, ...)
{
    std::lock_guard<std::mutex> lock(g_outMutex);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

bool unhex(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!isxdigit((unsigned char)text[i]) || !isxdigit((unsigned char)text[i + 1]))
            return false;
        out.push_back((uint8_t)strtol(text.substr(i, 2).c_str(), nullptr, 16));
    }
    return true;
}

// Bodies are logged so that a test can compare them byte for byte.
std::string bodyText(const uint8_t* p, size_t n)
{
    bool printable = n > 0;
    for (size_t i = 0; i < n && printable; ++i)
        printable = p[i] >= 0x20 && p[i] < 0x7f;
    return printable ? std::string((const char*)p, n) : "#" + hex(p, n);
}

const char* stateName(int state)
{
    switch (state) {
    case KVO_P2P_STATE_ASLEEP: return "asleep";
    case KVO_P2P_STATE_OFFLINE: return "offline";
    case KVO_P2P_STATE_BUSY: return "busy";
    default: return "normal";
    }
}

// ---- set-up ----------------------------------------------------------------

std::string jsonText(cJSON* o, const char* name)
{
    cJSON* v = cJSON_GetObjectItem(o, name);
    return cJSON_IsString(v) ? v->valuestring : std::string();
}

int jsonInt(cJSON* o, const char* name, int dflt)
{
    cJSON* v = cJSON_GetObjectItem(o, name);
    if (cJSON_IsNumber(v))
        return v->valueint;
    if (cJSON_IsString(v) && *v->valuestring)
        return atoi(v->valuestring);
    return dflt;
}

// The camera's record in the stand-in's account document, or null.
cJSON* findCamera(cJSON* doc, const std::string& did)
{
    cJSON* c;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(doc, "cameras"))
    {
        if (jsonText(c, "did") == did)
            return c;
    }
    return nullptr;
}

cJSON* fetchAccount()
{
    httplib::Client cli(g_opt.admin);
    cli.set_connection_timeout(2);
    cli.set_read_timeout(5);
    auto res = cli.Get("/admin/account");
    if (!res || res->status != 200)
        return nullptr;
    return cJSON_Parse(res->body.c_str());
}

bool readRecord()
{
    cJSON* doc = fetchAccount();
    if (!doc) {
        fprintf(stderr, "kvo-camera: no account from %s\n", g_opt.admin.c_str());
        return false;
    }
    cJSON* cam = findCamera(doc, g_opt.did);
    if (!cam) {
        fprintf(stderr, "kvo-camera: no camera %s in the account\n", g_opt.did.c_str());
        cJSON_Delete(doc);
        return false;
    }
    if (g_opt.uid.empty())
        g_opt.uid = jsonText(cam, "p2p_id");
    if (!g_opt.havePassword) {
        g_opt.password = jsonText(cam, "password");
        g_opt.havePassword = true;
    }
    if (g_opt.secretB64.empty())
        g_opt.secretB64 = jsonText(cJSON_GetObjectItem(cam, "key"), "secret");
    if (g_opt.model.empty())
        g_opt.model = jsonText(cam, "model");
    if (g_opt.fw.empty())
        g_opt.fw = jsonText(cam, "fw_version");
    if (g_opt.fullEncrypt < 0) {
        cJSON* p;
        cJSON_ArrayForEach(p, cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "deviceProfiles"), "devices"))
        {
            if (jsonText(p, "model") == g_opt.model)
                g_opt.fullEncrypt = jsonInt(p, "full_encrypt", -1);
        }
    }
    cJSON_Delete(doc);
    return true;
}

// The build number of a firmware version "1.2.3_0450", or -1.
int firmwareBuild(const std::string& fw)
{
    size_t at = fw.find('_');
    if (at == std::string::npos || at + 1 >= fw.size() || !isdigit((unsigned char)fw[at + 1]))
        return -1;
    return atoi(fw.c_str() + at + 1);
}

bool loadMedia()
{
    const bool ok = kvocam::readClip(g_opt.media, g_units);
    if (!ok || g_units.empty())
        return false;
    // A clip plays on in a loop: its length is the last stamp plus one frame interval.
    const int64_t first = g_units.front().ptsMs, last = g_units.back().ptsMs;
    const int64_t step = g_units.size() > 1 ? std::max<int64_t>(1, (last - first) / (int64_t)(g_units.size() - 1)) : 40;
    g_clipMs = last - first + step;
    const std::string& m = g_opt.media;
    g_codec = kvocam::endsWith(m, ".h265") ? kCodecH265 : kCodecH264;
    if (!g_opt.audio.empty()) {
        kvocam::readWholeFile(g_opt.audio, g_alaw);
        if (g_alaw.empty())
            return false;
        g_audioCodec = kvocam::endsWith(g_opt.audio, ".ulaw") ? kCodecUlaw : kCodecAlaw;
    }
    // The picture size from --size, else from the clip's name ("..._360p...").
    unsigned w = 0, h = 0;
    if (!g_opt.size.empty()) {
        sscanf(g_opt.size.c_str(), "%ux%u", &w, &h);
    } else {
        static const struct { const char* tag; unsigned w, h; } sizes[] = {
            {"2160p", 3840, 2160}, {"1080p", 1920, 1080}, {"720p", 1280, 720}, {"360p", 640, 360}};
        for (const auto& s : sizes)
            if (m.find(s.tag) != std::string::npos) {
                w = s.w;
                h = s.h;
                break;
            }
    }
    g_width = (uint16_t)w;
    g_height = (uint16_t)h;
    if (!g_opt.mediaHigh.empty()) {
        if (!kvocam::readClip(g_opt.mediaHigh, g_unitsHigh) || g_unitsHigh.empty())
            return false;
        const int64_t f = g_unitsHigh.front().ptsMs, l = g_unitsHigh.back().ptsMs;
        g_clipMsHigh = l - f + (g_unitsHigh.size() > 1 ? std::max<int64_t>(1, (l - f) / (int64_t)(g_unitsHigh.size() - 1)) : 40);
        static const struct { const char* tag; unsigned w, h; } sizes[] = {
            {"2160p", 3840, 2160}, {"1080p", 1920, 1080}, {"720p", 1280, 720}, {"360p", 640, 360}};
        for (const auto& s : sizes)
            if (g_opt.mediaHigh.find(s.tag) != std::string::npos) {
                g_widthHigh = (uint16_t)s.w;
                g_heightHigh = (uint16_t)s.h;
                break;
            }
    }
    return true;
}

// ---- encryption layouts ----------------------------------------------------

// Whole layout: nonce, then ChaCha20 of the entire frame.
void sealWhole(const uint8_t* p, size_t n, const std::string& key, std::vector<uint8_t>& out)
{
    out.resize(8 + n);
    randombytes_buf(out.data(), 8);
    crypto_stream_chacha20_xor(out.data() + 8, p, n, out.data(), (const unsigned char*)key.data());
}

// The NAL units of an Annex-B access unit as (offset, length) of the bytes after each
// start code.
std::vector<std::pair<uint32_t, uint32_t>> nalUnits(const uint8_t* p, size_t n)
{
    std::vector<std::pair<uint32_t, uint32_t>> units;
    size_t i = 0, begin = std::string::npos;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (begin != std::string::npos) {
                size_t end = i;
                if (end > begin && p[end - 1] == 0)  // the zero of a four-byte start code
                    --end;
                units.emplace_back((uint32_t)begin, (uint32_t)(end - begin));
            }
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin != std::string::npos && begin < n)
        units.emplace_back((uint32_t)begin, (uint32_t)(n - begin));
    return units;
}

// Partial layout: nonce, NAL count, NAL table, then the access unit with 16 bytes of
// every 160 of each listed unit encrypted (all blocks with the first 16 key-stream
// bytes).
void sealPartial(const uint8_t* p, size_t n, const std::string& key, std::vector<uint8_t>& out)
{
    auto units = nalUnits(p, n);
    if (units.size() > 255)
        units.resize(255);
    const size_t head = 9 + 8 * units.size();
    out.resize(head + n);
    randombytes_buf(out.data(), 8);
    out[8] = (uint8_t)units.size();
    for (size_t i = 0; i < units.size(); ++i) {
        memcpy(out.data() + 9 + 8 * i, &units[i].first, 4);
        memcpy(out.data() + 13 + 8 * i, &units[i].second, 4);
    }
    uint8_t* payload = out.data() + head;
    memcpy(payload, p, n);
    uint8_t stream[16];
    crypto_stream_chacha20(stream, sizeof stream, out.data(), (const unsigned char*)key.data());
    for (const auto& u : units)
        for (int64_t at = 32; at < (int64_t)u.second - 16; at += 160)
            for (int k = 0; k < 16; ++k)
                payload[u.first + (size_t)at + (size_t)k] ^= stream[k];
}

// ---- sessions ----------------------------------------------------------------

enum class Mode { Idle, Live, Playback };

struct Session {
    int n = 0;
    int sid = -1;
    int av = -1;
    std::string key;  // the shared key of a signed view account, else empty

    std::mutex m;
    std::condition_variable cv;
    bool gone = false;
    int generation = 0;
    Mode mode = Mode::Idle;
    bool audioOn = false;
    int speed = 1;
    int quality = 0;
    int64_t qualityMs = 0;  // when the last stream-control request came (steady clock)
    uint32_t playStart = 0;
    int pan = 50, tilt = 0;
    std::map<int, std::shared_ptr<std::atomic<bool>>> rdtStops;
    std::vector<std::thread> rdtThreads;

    std::thread control;
    std::thread stream;
    std::atomic<bool> finished{false};
};

std::mutex g_sessionsMutex;
std::vector<std::shared_ptr<Session>> g_sessions;
int g_nextSession = 0;

void endAllSessions()
{
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    for (auto& s : g_sessions) {
        std::lock_guard<std::mutex> l(s->m);
        s->gone = true;
        s->cv.notify_all();
    }
}

int sendIOCtrl(Session& s, unsigned type, const std::string& body)
{
    int r = avSendIOCtrl(s.av, type, body.data(), (int)body.size());
    emit("reply %d %u %s", s.n, type, bodyText((const uint8_t*)body.data(), body.size()).c_str());
    return r;
}

// Sends one frame, waiting out a full send buffer: a dropped reference frame would
// spoil every picture after it. False when the session cannot take frames any more
// or the stream was replaced.
template <typename Current>
bool sendFrame(Session& s, bool video, const std::vector<uint8_t>& data, const FrameHeader& h, Current current)
{
    for (;;) {
        int r = video ? avSendFrameData(s.av, (const char*)data.data(), (int)data.size(), &h, sizeof h)
                      : avSendAudioData(s.av, (const char*)data.data(), (int)data.size(), &h, sizeof h);
        if (r == 0)
            return true;
        if (r != AV_ER_EXCEED_MAX_SIZE) {
            emit("senderror %d %d", s.n, r);
            return false;
        }
        if (!current())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Plays the clip in a loop, paced by its stamps, until the stream generation moves on.
// False when the session refused a frame.
bool playClip(Session& s, int generation, bool playback, uint32_t startS)
{
    using clock = std::chrono::steady_clock;
    auto current = [&] {
        std::lock_guard<std::mutex> l(s.m);
        return !s.gone && s.generation == generation;
    };
    std::vector<uint8_t> sealed, plain;
    const std::vector<Unit>* clip = &g_units;
    int64_t first = g_units.front().ptsMs;
    auto t0 = clock::now();
    double due = 0;
    int64_t prevPts = 0, loopBase = 0, audioMs = 0;
    size_t audioAt = 0;
    // Joining the running encoder: the loop's position follows the wall clock.
    size_t joined = 0;
    if (g_opt.joinLive && !playback && g_clipMs > 0) {
        const int64_t step = std::max<int64_t>(1, g_clipMs / (int64_t)g_units.size());
        const int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
        const int64_t next = wall / step + 1;
        joined = (size_t)(next % (int64_t)g_units.size());
        t0 += std::chrono::milliseconds(next * step - wall);
        prevPts = g_units[joined].ptsMs - first;
        audioMs = prevPts;
    }
    size_t u = joined;
    for (uint32_t i = 0;; ++i, ++u) {
        if (u >= clip->size()) {
            u = 0;
            loopBase += clip == &g_units ? g_clipMs : g_clipMsHigh;
        }
        if (!g_unitsHigh.empty() && (*clip)[u].key) {
            int quality;
            int64_t asked;
            {
                std::lock_guard<std::mutex> l(s.m);
                quality = s.quality;
                asked = s.qualityMs;
            }
            const std::vector<Unit>* wanted = quality == 3 ? &g_unitsHigh : &g_units;
            const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    clock::now().time_since_epoch()).count();
            if (wanted != clip && asked > 0 && now - asked >= 2000) {
                // The other clip goes on one frame after the last picture of this one.
                loopBase = prevPts + 50;
                clip = wanted;
                first = clip->front().ptsMs;
                u = 0;
                emit("switched %d %u %d", s.n, i, quality);
            }
        }
        const Unit& unit = (*clip)[u];
        const int64_t pts = loopBase + unit.ptsMs - first;
        int speed;
        bool audioOn;
        {
            std::lock_guard<std::mutex> l(s.m);
            speed = s.speed > 0 ? s.speed : 1;
            audioOn = s.audioOn;
        }
        due += double(pts - prevPts) / speed;
        prevPts = pts;
        {
            std::unique_lock<std::mutex> l(s.m);
            if (s.cv.wait_until(l, t0 + std::chrono::microseconds(int64_t(due * 1000)),
                                [&] { return s.gone || s.generation != generation; }))
                return true;
        }
        if (g_paused) {
            while (g_paused && current())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            t0 = clock::now() - std::chrono::microseconds(int64_t(due * 1000));
        }
        if (!current())
            return true;
        FrameHeader h;
        h.codec = g_codec;
        h.flags = unit.key ? 1 : 0;
        h.width = clip == &g_units ? g_width : g_widthHigh;
        h.height = clip == &g_units ? g_height : g_heightHigh;
        h.stamp = (uint32_t)pts;
        h.mode = playback ? 1 : 0;
        h.time = playback ? startS + (uint32_t)(pts / 1000) : (uint32_t)time(nullptr);
        if (s.key.empty())
            sealed = unit.data;
        else if (g_whole)
            sealWhole(unit.data.data(), unit.data.size(), s.key, sealed);
        else
            sealPartial(unit.data.data(), unit.data.size(), s.key, sealed);
        if (!sendFrame(s, true, sealed, h, current))
            return !current() ? true : false;
        emit("sent %d %u %zu %d %lld", s.n, i, u, unit.key ? 1 : 0,
             (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count());
        // Sound runs beside the pictures in 40-ms frames of G.711 at --audio-rate.
        while (audioOn && !playback && !g_alaw.empty() && audioMs + 40 <= pts) {
            plain.resize((size_t)g_opt.audioRate * 40 / 1000);
            for (auto& b : plain) {
                b = g_alaw[audioAt];
                audioAt = (audioAt + 1) % g_alaw.size();
            }
            FrameHeader a;
            a.codec = g_audioCodec;
            a.stamp = (uint32_t)audioMs;
            a.time = h.time;
            if (s.key.empty())
                sealed = plain;
            else
                sealWhole(plain.data(), plain.size(), s.key, sealed);
            if (!sendFrame(s, false, sealed, a, current))
                return !current() ? true : false;
            audioMs += 40;
        }
        if (!audioOn || playback)
            audioMs = pts;
    }
}

void streamLoop(std::shared_ptr<Session> s)
{
    int failedGeneration = -1;
    for (;;) {
        int generation;
        Mode mode;
        uint32_t start;
        {
            std::unique_lock<std::mutex> l(s->m);
            s->cv.wait(l, [&] {
                return s->gone || (s->mode != Mode::Idle && s->generation != failedGeneration);
            });
            if (s->gone)
                return;
            generation = s->generation;
            mode = s->mode;
            start = s->playStart;
        }
        if (!playClip(*s, generation, mode == Mode::Playback, start))
            failedGeneration = generation;  // wait for the next command rather than spin
    }
}

// ---- timeline ------------------------------------------------------------------

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) { memcpy(out.data() + at, &v, 4); }

std::vector<uint8_t> timelineReply(int request, const std::string& key)
{
    std::string mode;
    {
        std::lock_guard<std::mutex> l(g_timelineMutex);
        if (g_haveRdtNext) {
            g_haveRdtNext = false;
            return g_rdtNext;
        }
        mode = g_timelineMode;
    }
    auto entries = timelineEntries((uint32_t)g_opt.timeline);
    if (mode == "allskip")
        for (auto& e : entries)
            e.skip = 1;
    std::vector<uint8_t> body = timelineBytes(entries);
    const uint32_t count = (uint32_t)entries.size();
    std::vector<uint8_t> out(12);
    putU32(out, 0, (uint32_t)request);
    putU32(out, 8, count);
    if (mode == "huge") {
        putU32(out, 4, 0x40000000u);
        return out;
    }
    if (request != 2) {
        if (mode == "odd")
            body.insert(body.end(), {0xee, 0xee, 0xee, 0xee});
        putU32(out, 4, (uint32_t)body.size());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    if (mode == "short") {
        putU32(out, 4, 8);
        out.resize(20, 0);
        return out;
    }
    // Encrypted: nonce, plaintext size S, ChaCha20 of the entries; the plaintext is padded
    // so that the payload is whole 8-byte pieces (not in mode "odd").
    const uint32_t S = (uint32_t)body.size();
    std::vector<uint8_t> plain = body;
    if (mode != "odd")
        plain.resize(plain.size() + 4, 0);
    std::vector<uint8_t> payload(12 + plain.size());
    randombytes_buf(payload.data(), 8);
    uint32_t announced = mode == "s0" ? 0 : mode == "sbig" ? (uint32_t)plain.size() + 8 : S;
    putU32(payload, 8, announced);
    if (key.size() == 32)
        crypto_stream_chacha20_xor(payload.data() + 12, plain.data(), plain.size(), payload.data(),
                                   (const unsigned char*)key.data());
    else
        return out;  // no shared key: an empty reply (L = 0)
    putU32(out, 4, (uint32_t)payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void serveRdt(std::shared_ptr<Session> s, int channel, std::shared_ptr<std::atomic<bool>> stop)
{
    auto over = [&] {
        std::lock_guard<std::mutex> l(s->m);
        return s->gone || *stop || g_quit;
    };
    int rdt = RDT_ER_TIMEOUT;
    while (!over()) {
        rdt = RDT_Create(s->sid, 500, (unsigned char)channel);
        if (rdt != RDT_ER_TIMEOUT)
            break;
    }
    if (rdt < 0) {
        emit("rdt %d %d failed %d", s->n, channel, rdt);
        return;
    }
    emit("rdt %d %d open", s->n, channel);
    uint8_t req[4];
    int have = 0;
    while (!over()) {
        int r = RDT_Read(rdt, (char*)req + have, 4 - have, 300);
        if (r == RDT_ER_TIMEOUT)
            continue;
        if (r <= 0)
            break;
        have += r;
        if (have < 4)
            continue;
        have = 0;
        int32_t request;
        memcpy(&request, req, 4);
        if (request != 2 && request != 6) {
            emit("rdtrequest %d %d unknown %d", s->n, channel, request);
            continue;
        }
        std::vector<uint8_t> reply = timelineReply(request, s->key);
        int w = RDT_Write(rdt, (const char*)reply.data(), (int)reply.size());
        emit("timeline %d %d %d", s->n, request, w);
        if (w < 0)
            break;
    }
    RDT_Destroy(rdt);
    emit("rdt %d %d closed", s->n, channel);
}

// ---- commands --------------------------------------------------------------------

void motor(Session& s, int op)
{
    // Pan 0..100 and tilt -30..30 in steps of 10; a step past a limit is refused with
    // the limit's code: -1 left, -2 right, -3 up, -4 down.
    int ret = 0, angle;
    {
        std::lock_guard<std::mutex> l(s.m);
        if (op == 1) { if (s.pan <= 0) ret = -1; else s.pan -= 10; }
        else if (op == 2) { if (s.pan >= 100) ret = -2; else s.pan += 10; }
        else if (op == 3) { if (s.tilt >= 30) ret = -3; else s.tilt += 10; }
        else if (op == 4) { if (s.tilt <= -30) ret = -4; else s.tilt -= 10; }
        angle = s.pan;
    }
    char text[64];
    snprintf(text, sizeof text, "{\"angle\":%d,\"ret\":%d}", angle, ret);
    sendIOCtrl(s, kMotorResp, text);
}

void command(const std::shared_ptr<Session>& sp, unsigned type, const uint8_t* p, size_t n)
{
    Session& s = *sp;
    emit("cmd %d %x", s.n, type);
    emit("body %d %u %s", s.n, type, bodyText(p, n).c_str());
    std::string text((const char*)p, n);
    cJSON* o = n > 0 && p[0] == '{' ? cJSON_Parse(text.c_str()) : nullptr;
    auto restart = [&](Mode mode) {
        s.mode = mode;
        ++s.generation;
        s.cv.notify_all();
    };
    switch (type) {
    case kStart: {
        std::lock_guard<std::mutex> l(s.m);
        if (o) {
            s.audioOn = jsonInt(o, "enableaudio", 0) == 1;
            s.quality = jsonInt(o, "videoquality", s.quality);
        }
        restart(Mode::Live);
        break;
    }
    case kStop: {
        std::lock_guard<std::mutex> l(s.m);
        restart(Mode::Idle);
        break;
    }
    case kAudioStart:
    case kAudioStop: {
        std::lock_guard<std::mutex> l(s.m);
        s.audioOn = type == kAudioStart;
        break;
    }
    case kStreamCtrl: {
        {
            std::lock_guard<std::mutex> l(s.m);
            s.quality = jsonInt(o, "videoquality", s.quality);
            s.qualityMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
            s.speed = jsonInt(o, "speed", s.speed);
            s.cv.notify_all();
        }
        sendIOCtrl(s, kStreamCtrlResp, text);
        break;
    }
    case kPlayback: {
        std::lock_guard<std::mutex> l(s.m);
        s.playStart = (uint32_t)(jsonInt(o, "starttime", 0) + jsonInt(o, "offset", 0));
        s.speed = jsonInt(o, "speed", 1);
        restart(Mode::Playback);
        break;
    }
    case kMotor:
        motor(s, jsonInt(o, "operation", 0));
        break;
    case kPanTilt: {
        // Direction codes: 3 left, 6 right, 1 up, 2 down.
        int op = 0;
        if (n == 16)
            op = p[0] == 3 ? 1 : p[0] == 6 ? 2 : p[0] == 1 ? 3 : p[0] == 2 ? 4 : 0;
        motor(s, op);
        break;
    }
    case kRdtStart: {
        int channel = jsonInt(o, "channel", -1);
        if (channel < 0 || channel >= IOTC_MAX_CHANNEL)
            break;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> l(s.m);
        auto old = s.rdtStops.find(channel);
        if (old != s.rdtStops.end())
            *old->second = true;
        s.rdtStops[channel] = stop;
        s.rdtThreads.emplace_back(serveRdt, sp, channel, stop);
        break;
    }
    case kRdtStop: {
        std::lock_guard<std::mutex> l(s.m);
        auto it = s.rdtStops.find(jsonInt(o, "channel", -1));
        if (it != s.rdtStops.end()) {
            *it->second = true;
            s.rdtStops.erase(it);
        }
        break;
    }
    default:
        break;
    }
    cJSON_Delete(o);
}

// The view account check runs inside avServStart3 on the session's thread, which reads
// the outcome afterwards.
struct Login {
    int n = -1;
    bool ok = false;
    std::string key;
};
thread_local Login t_login;

bool refuse(const char* why)
{
    emit("login %d refused %s", t_login.n, why);
    return false;
}

bool checkAccount(const std::string& account, const std::string& password)
{
    if (password != g_opt.password)
        return refuse("password");
    if (account.empty() || account[0] != '{') {
        if (account != g_opt.account)
            return refuse("account");
        emit("login %d plain %s", t_login.n, account.c_str());
        return true;
    }
    cJSON* o = cJSON_Parse(account.c_str());
    const std::string name = jsonText(o, "account"), pubHex = jsonText(o, "public_key"), sign = jsonText(o, "sign");
    const bool complete = cJSON_IsObject(o) && cJSON_GetArraySize(o) == 3;
    cJSON_Delete(o);
    if (!complete || name != g_opt.account)
        return refuse("account");
    if (g_secret.size() != 32)
        return refuse("no-key-pair");
    std::vector<uint8_t> pub;
    if (pubHex.size() != 64 || !unhex(pubHex, pub))
        return refuse("public_key");
    // The cloud signed the application's key text with the camera's secret key.
    uint8_t mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, g_secret.data(), g_secret.size());
    crypto_auth_hmacsha256_update(&st, (const unsigned char*)pubHex.data(), pubHex.size());
    crypto_auth_hmacsha256_final(&st, mac);
    if (sign != hex(mac, sizeof mac))
        return refuse("sign");
    uint8_t shared[crypto_box_BEFORENMBYTES];
    if (crypto_box_beforenm(shared, pub.data(), g_secret.data()) != 0)
        return refuse("key-agreement");
    t_login.key.assign((const char*)shared, sizeof shared);
    emit("login %d signed %s", t_login.n, account.c_str());
    return true;
}

int authCheck(const char* account, const char* password)
{
    t_login.ok = checkAccount(account ? account : "", password ? password : "");
    return t_login.ok ? 1 : 0;
}

void runSession(std::shared_ptr<Session> s)
{
    t_login = Login();
    t_login.n = s->n;
    int resend = 0;
    int av = -1;
    while (!g_quit) {
        av = avServStart3(s->sid, authCheck, 2, 0, 0, &resend);
        bool gone;
        {
            std::lock_guard<std::mutex> l(s->m);
            gone = s->gone;
        }
        if (av != AV_ER_TIMEOUT || gone)
            break;
    }
    if (av < 0) {
        IOTC_Session_Close(s->sid);
        emit("disconnect %d %d", s->n, av);
        s->finished = true;
        return;
    }
    s->av = av;
    s->key = t_login.key;
    s->stream = std::thread(streamLoop, s);
    std::vector<uint8_t> buf(16 * 1024);
    int code = 0;
    for (;;) {
        unsigned type = 0;
        int r = avRecvIOCtrl(av, &type, (char*)buf.data(), (int)buf.size(), 300);
        if (r >= 0) {
            command(s, type, buf.data(), (size_t)r);
            continue;
        }
        if (r != AV_ER_TIMEOUT && r != AV_ER_DATA_NOREADY) {
            code = r;
            break;
        }
        std::lock_guard<std::mutex> l(s->m);
        if (s->gone || g_quit)
            break;
    }
    std::vector<std::thread> rdts;
    {
        std::lock_guard<std::mutex> l(s->m);
        s->gone = true;
        for (auto& kv : s->rdtStops)
            *kv.second = true;
        rdts.swap(s->rdtThreads);
        s->cv.notify_all();
    }
    s->stream.join();
    for (auto& t : rdts)
        t.join();
    avServStop(av);
    IOTC_Session_Close(s->sid);
    emit("disconnect %d %d", s->n, code);
    s->finished = true;
}

void reapSessions(bool all)
{
    std::vector<std::shared_ptr<Session>> done;
    {
        std::lock_guard<std::mutex> lock(g_sessionsMutex);
        for (auto it = g_sessions.begin(); it != g_sessions.end();) {
            if (all || (*it)->finished) {
                done.push_back(*it);
                it = g_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : done)
        s->control.join();
}

void listenLoop()
{
    bool deafSaid = false;
    while (!g_quit) {
        reapSessions(false);
        if (g_deaf) {  // logged in but never answering: connects wait until they give up
            if (!deafSaid) {  // said here: no listen of before is still running
                emit("deaf");
                deafSaid = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        deafSaid = false;
        int sid = IOTC_Listen(300);
        if (sid == IOTC_ER_LISTEN_EXITED)
            break;
        if (sid < 0) {
            if (sid != IOTC_ER_TIMEOUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        auto s = std::make_shared<Session>();
        s->sid = sid;
        {
            std::lock_guard<std::mutex> lock(g_sessionsMutex);
            s->n = g_nextSession++;
            g_sessions.push_back(s);
        }
        emit("connect %d", s->n);
        s->control = std::thread(runSession, s);
    }
}

// ---- power state -------------------------------------------------------------------

void setState(int state)
{
    kvo_p2p_set_device_state(g_opt.uid.c_str(), state);
    emit("state %s", stateName(state));
    // A camera that falls asleep or goes offline drops its viewers.
    if (state == KVO_P2P_STATE_ASLEEP || state == KVO_P2P_STATE_OFFLINE)
        endAllSessions();
}

// Follows the cloud's record: only a change there is applied, so a state set by the
// environment (KVO_P2P_BUSY) or by hand stays until the cloud says otherwise.
void pollCloud()
{
    int last = KVO_P2P_STATE_NORMAL;
    while (!g_quit) {
        if (cJSON* doc = fetchAccount()) {
            if (cJSON* cam = findCamera(doc, g_opt.did)) {
                cJSON* online = cJSON_GetObjectItem(cam, "isOnline");
                int state = cJSON_IsFalse(online) ? KVO_P2P_STATE_OFFLINE
                            : jsonInt(cam, "power", 1) == 2 ? KVO_P2P_STATE_ASLEEP
                                                            : KVO_P2P_STATE_NORMAL;
                if (state != last) {
                    last = state;
                    setState(state);
                }
            }
            cJSON_Delete(doc);
        }
        for (int waited = 0; waited < g_opt.pollMs && !g_quit; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool parseArgs(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--tutk")
            continue;
        if (i + 1 >= argc)
            return false;
        std::string v = argv[++i];
        if (k == "--admin") g_opt.admin = v;
        else if (k == "--did") g_opt.did = v;
        else if (k == "--uid") g_opt.uid = v;
        else if (k == "--password") { g_opt.password = v; g_opt.havePassword = true; }
        else if (k == "--secret") g_opt.secretB64 = v;
        else if (k == "--account") g_opt.account = v;
        else if (k == "--model") g_opt.model = v;
        else if (k == "--fw") g_opt.fw = v;
        else if (k == "--full-encrypt") g_opt.fullEncrypt = atoi(v.c_str());
        else if (k == "--layout") g_opt.layout = v;
        else if (k == "--media") g_opt.media = v;
        else if (k == "--media-high") g_opt.mediaHigh = v;
        else if (k == "--audio") g_opt.audio = v;
        else if (k == "--audio-rate") g_opt.audioRate = std::max(1000, atoi(v.c_str()));
        else if (k == "--size") g_opt.size = v;
        else if (k == "--timeline") g_opt.timeline = atoi(v.c_str());
        else if (k == "--max-sessions") g_opt.maxSessions = atoi(v.c_str());
        else if (k == "--poll-ms") g_opt.pollMs = std::max(50, atoi(v.c_str()));
        else if (k == "--join-live") g_opt.joinLive = atoi(v.c_str()) != 0;
        else return false;
    }
    return !g_opt.did.empty() && !g_opt.media.empty();
}

} // namespace

int runTutkCamera(int argc, char** argv)
{
    if (!parseArgs(argc, argv)) {
        fprintf(stderr, "usage: kvo-camera --tutk [--admin URL] --did DID --media CLIP [options]\n");
        return 2;
    }
    if (sodium_init() < 0)
        return 3;
    if (!g_opt.admin.empty() && !readRecord())
        return 3;
    if (g_opt.uid.empty())
        g_opt.uid = g_opt.did;
    if (!g_opt.secretB64.empty()) {
        g_secret.resize(64);
        size_t len = 0;
        if (sodium_base642bin(g_secret.data(), g_secret.size(), g_opt.secretB64.c_str(), g_opt.secretB64.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL)
                != 0
            || len != 32) {
            fprintf(stderr, "kvo-camera: the secret key is not 32 bytes of base64\n");
            return 2;
        }
        g_secret.resize(32);
    }
    if (!g_opt.layout.empty())
        g_whole = g_opt.layout == "whole";
    else
        g_whole = firmwareBuild(g_opt.fw) >= (g_opt.fullEncrypt >= 0 ? g_opt.fullEncrypt : 300);
    if (!loadMedia()) {
        fprintf(stderr, "kvo-camera: cannot read %s\n", g_opt.media.c_str());
        return 2;
    }
    IOTC_Set_Max_Session_Number((unsigned)std::max(1, g_opt.maxSessions));
    if (IOTC_Initialize2(0) != 0 || avInitialize(64) < 0 || RDT_Initialize() <= 0) {
        emit("error init");
        return 3;
    }
    int r = IOTC_Device_Login(g_opt.uid.c_str());
    if (r != 0) {
        emit("error login %d", r);
        return 3;
    }
    emit("ready tutk %s %s", g_opt.uid.c_str(), g_whole ? "whole" : "partial");
    std::thread listener(listenLoop);
    std::thread poller;
    if (!g_opt.admin.empty())
        poller = std::thread(pollCloud);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        if (line.rfind("state ", 0) == 0) {
            const std::string name = line.substr(6);
            setState(name == "asleep" ? KVO_P2P_STATE_ASLEEP
                     : name == "offline" ? KVO_P2P_STATE_OFFLINE
                     : name == "busy" ? KVO_P2P_STATE_BUSY
                                      : KVO_P2P_STATE_NORMAL);
        } else if (line == "deaf" || line == "hear") {
            g_deaf = line == "deaf";
            if (!g_deaf)
                emit("hear");
        } else if (line == "stall") {
            kvo_p2p_set_stall(g_opt.uid.c_str(), 1);
            emit("stalled");
        } else if (line == "pause" || line == "resume") {
            g_paused = line == "pause";
            emit("%s", line == "pause" ? "paused" : "resumed");
        } else if (line.rfind("timeline ", 0) == 0) {
            std::lock_guard<std::mutex> l(g_timelineMutex);
            g_timelineMode = line.substr(9);
            emit("timeline-mode %s", g_timelineMode.c_str());
        } else if (line.rfind("rdtnext ", 0) == 0) {
            std::vector<uint8_t> bytes;
            if (unhex(line.substr(8), bytes)) {
                std::lock_guard<std::mutex> l(g_timelineMutex);
                g_rdtNext = bytes;
                g_haveRdtNext = true;
                emit("rdtnext %zu", bytes.size());
            } else {
                emit("error rdtnext");
            }
        }
    }
    g_quit = true;
    g_paused = false;
    IOTC_Listen_Exit();
    listener.join();
    endAllSessions();
    reapSessions(true);
    if (poller.joinable())
        poller.join();
    RDT_DeInitialize();
    avDeInitialize();
    IOTC_DeInitialize();
    emit("bye");
    return 0;
}

} // namespace kvocam
