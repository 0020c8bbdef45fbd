// kvo-camera: a camera built on the session library's device role. It registers its did
// with the cloud (the device's own call, "_sync.vask_get_vendor", made here over HTTP
// against the cloud's device route), accepts sessions over whichever transport the cloud
// names, answers every command, echoes reliable data, and streams video and audio.
//
//   kvo-camera --api URL --did DID --token HEX [--model M] [--max-sessions N]
//              [--frames N] [--frame-size BYTES] [--fps N] [--log FILE] [--ca PEM]
//              [--media CLIP [--media-high CLIP] [--audio ALAW|ULAW|OPUS [--audio-rate HZ]] [--timeline N]
//              [--join-live 1]]
//
// With --tutk the program is an older camera on the TUTK SDK alone, without the session
// library: see tutk_camera.cpp for its options and report lines.
//
// URL is the API host's base address (e.g. http://127.0.0.1:18080). On VIDEO_START from a
// client it streams --frames video frames of --frame-size bytes (the first an I-frame)
// and as many audio frames of 320 bytes, then sends DEVINFO_RESP {"frames":N}.
//
// Standard input takes one command per line:
//   push JSON        hand a pushed cloud message to the library ("push <code>")
//   stream N SIZE    stream N video frames of SIZE bytes to every session now
//   stall            stop answering on every session (the peer goes silent)
//
// Media mode (--media CLIP, an Annex-B stream with its CLIP.idx "size key pts_ms" lines):
// VIDEO_START streams the clip in a loop with real frame headers (codec 4 for H.264, 5 for
// H.265, type in flags bits 0-1, timestamp_s the wall clock) until VIDEO_STOP or the
// session ends, reporting "sent <n> <seq> <key> <wall ms>" per frame; --audio sends sound
// through the video channel: raw A-law as 1027 (8 kHz, or --audio-rate), raw mu-law (a file
// named .ulaw) as 1026, an Ogg Opus file (.opus) as 1032.
// 265 is answered by 266 with the same body, 274 by 275 {"angle","ret"} (ret -1..-4 at the
// pan/tilt limits), 269 and 271 play the clip as a recording (flags bit 11) at the asked
// speed, and the timeline request 06 00 00 00 gets a 12-byte header and --timeline N
// entries in pieces of at most 2048 bytes. With --join-live 1 the live stream behaves like
// a camera whose encoder runs all the time: frame k of the clip loop is due at wall-clock
// k / fps seconds, and a VIDEO_START joins it at the next frame due, which falls anywhere
// in a group of pictures rather than on its key frame. Each command body is reported as
// "body <n> <id> <text>". With --media-high (a clip of the same codec) a stream-control
// request for quality 3 switches to that clip, any other quality back to --media: the
// answer goes at once, the switch at the first key frame at least two seconds later (a
// camera finishing its groups of pictures), reported as "switched <n> <seq> <quality>"
// where <seq> is the first frame of the new clip.
//   quit             close everything and exit
// Standard output reports one event per line: "ready <vendor> <p2p_id>", "error <code>",
// "connect <n>", "disconnect <n> <code>", "cmd <n> <id>", "appvideo <n> <seq> <len>
// <digest>", "appaudio ...", "rdt <n> <len> <digest>", "streamed <n> <frames> <refused>".
#include "camera_media.h"
#include "clip_file.h"
#include "p2p_controls.h"
#include "tutk_camera.h"
#include "vask.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cjson/cJSON.h>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string api, did, model = "kvo.camera.sim1", token_hex, log;
    int max_sessions = 4;
    int frames = 30;
    int frame_size = 4096;
    int fps = 0;
    int audio_rate = 8000;
    std::string media, media_high, audio, ca;
    int timeline = 0;
    bool join_live = false;
} g_opt;

// The clip of media mode, cut into access units.
using Unit = kvocam::ClipUnit;
std::vector<Unit> g_units;
std::vector<Unit> g_units_high;
std::vector<uint8_t> g_alaw;
bool g_audio_ulaw = false;  // g_alaw holds mu-law: the file is named .ulaw
std::vector<std::vector<uint8_t>> g_opus;  // Opus packets of 20 ms, from an Ogg file
uint32_t g_codec = 4;

// The packets of an Ogg Opus file, without its two header packets.
bool load_ogg_opus(const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> packet;
    int seen = 0;
    size_t at = 0;
    while (at + 27 <= b.size() && memcmp(&b[at], "OggS", 4) == 0) {
        const size_t segments = b[at + 26];
        size_t body = at + 27 + segments;
        if (body > b.size())
            return false;
        for (size_t i = 0; i < segments; ++i) {
            const size_t n = b[at + 27 + i];
            if (body + n > b.size())
                return false;
            packet.insert(packet.end(), b.begin() + (long)body, b.begin() + (long)(body + n));
            body += n;
            if (n < 255) {
                if (seen++ >= 2 && !packet.empty())
                    g_opus.push_back(packet);
                packet.clear();
            }
        }
        at = body;
    }
    return !g_opus.empty();
}

bool load_media()
{
    bool ok = kvocam::readClip(g_opt.media, g_units);
    if (!g_opt.media_high.empty())
        ok = ok && kvocam::readClip(g_opt.media_high, g_units_high) && !g_units_high.empty();
    g_codec = kvocam::endsWith(g_opt.media, ".h265") ? 5 : 4;
    if (!g_opt.audio.empty()) {
        kvocam::readWholeFile(g_opt.audio, g_alaw);
        g_audio_ulaw = kvocam::endsWith(g_opt.audio, ".ulaw");
        if (kvocam::endsWith(g_opt.audio, ".opus")) {
            ok = ok && load_ogg_opus(g_alaw);
            g_alaw.clear();
        }
    }
    return ok && !g_units.empty();
}

long long wall_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::mutex g_out_mutex;
void emit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void emit(const char* fmt, ...)
{
    std::lock_guard<std::mutex> lock(g_out_mutex);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
}

// Sessions by the number they were connected under, and the streams running on each: a
// session is closed only once its streams have stopped using the handle.
struct Streams {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool gone = false;
    int generation = 0;  // a new start or a stop ends the media stream of the one before
    int speed = 1;
    int pan = 0, tilt = 0;
    int quality = -1;          // the last quality asked for
    long long quality_ms = 0;  // when it was asked
};
std::mutex g_sessions_mutex;
std::map<vask_session_t*, int> g_sessions;
std::map<vask_session_t*, std::shared_ptr<Streams>> g_streams;
int g_next_session = 0;

std::shared_ptr<Streams> streams_of(vask_session_t* s)
{
    std::lock_guard<std::mutex> lock(g_sessions_mutex);
    auto it = g_streams.find(s);
    return it == g_streams.end() ? nullptr : it->second;
}
struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::vector<Worker> g_workers;
std::mutex g_workers_mutex;

int session_number(vask_session_t* s)
{
    std::lock_guard<std::mutex> lock(g_sessions_mutex);
    auto it = g_sessions.find(s);
    return it == g_sessions.end() ? -1 : it->second;
}

void run_worker(std::function<void()> f)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    // Finished workers are joined as new ones start: a camera that runs for long would
    // otherwise keep every thread it ever started until it quits.
    for (auto it = g_workers.begin(); it != g_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = g_workers.erase(it);
        } else {
            ++it;
        }
    }
    g_workers.push_back(Worker{std::thread([f = std::move(f), done] {
                                   f();
                                   *done = true;
                               }),
                               done});
}

std::string registry_file(const std::string& id)
{
    return std::string(kvo_p2p_registry_dir()) + "/" + id;
}

// The listener is up once the transport has published the id of the vendor object.
void wait_listening(const std::string& msg)
{
    std::string id;
    int vendor = -1;
    cJSON* root = cJSON_Parse(msg.c_str());
    for (const char* name : {"result", "params"}) {
        cJSON* o = cJSON_GetObjectItem(root, name);
        if (!cJSON_IsObject(o))
            continue;
        cJSON* v = cJSON_GetObjectItem(o, "vendor");
        cJSON* p = cJSON_GetObjectItem(cJSON_GetObjectItem(o, "vendor_params"), "p2p_id");
        if (cJSON_IsNumber(v) && cJSON_IsString(p)) {
            vendor = v->valueint;
            id = p->valuestring;
        }
        break;
    }
    cJSON_Delete(root);
    if (id.empty())
        return;
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (stat(registry_file(id).c_str(), &st) == 0) {
            emit("ready %d %s", vendor, id.c_str());
            return;
        }
        usleep(20000);
    }
    emit("error not-listening");
}

// The device's cloud call; the reply (or NULL on failure) goes back to the library.
void cloud_call(void* rpc_id, std::string method, std::string params)
{
    std::string host = g_opt.api;
    httplib::Client cli(host);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(10);
    if (!g_opt.ca.empty())
        cli.set_ca_cert_path(g_opt.ca.c_str());
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "did", g_opt.did.c_str());
    cJSON_AddStringToObject(body, "method", method.c_str());
    cJSON* p = cJSON_Parse(params.c_str());
    cJSON_AddItemToObject(body, "params", p ? p : cJSON_CreateObject());
    char* text = cJSON_PrintUnformatted(body);
    cJSON_Delete(body);
    auto res = cli.Post("/app/device/rpc", text, "application/json");
    free(text);
    if (!res || res->status != 200) {
        emit("error cloud");
        invoke_vask_rpc_process(rpc_id, nullptr, 0);
        return;
    }
    std::string reply = res->body;
    if (invoke_vask_rpc_process(rpc_id, reply.c_str(), (unsigned)reply.size()) == 0)
        wait_listening(reply);
}

int cb_rpc_send(void* rpc_id, const char* method, const char* params)
{
    std::string m(method), p(params);
    run_worker([rpc_id, m, p] { cloud_call(rpc_id, m, p); });
    return 0;
}

int cb_on_connect(vask_session_t* s, void** user_data)
{
    int n;
    {
        std::lock_guard<std::mutex> lock(g_sessions_mutex);
        n = g_next_session++;
        g_sessions[s] = n;
        g_streams[s] = std::make_shared<Streams>();
    }
    *user_data = nullptr;
    emit("connect %d", n);
    return 0;
}

int cb_on_disconnect(vask_session_t* s, vask_error_e e, void*)
{
    int n = session_number(s);
    std::shared_ptr<Streams> st = streams_of(s);
    {
        std::lock_guard<std::mutex> lock(g_sessions_mutex);
        g_sessions.erase(s);
        g_streams.erase(s);
    }
    if (st) {
        std::unique_lock<std::mutex> l(st->m);
        st->gone = true;
        st->cv.wait(l, [&] { return st->running == 0; });
    }
    emit("disconnect %d %d", n, (int)e);
    vask_server_session_close(s);
    return 0;
}

void cb_media(const char* kind, vask_session_t* s, vask_frame_header_t* h, void* data)
{
    emit("%s %d %u %u %llx", kind, session_number(s), h->sequence, h->length,
         (unsigned long long)kvocam::digest(data, h->length));
}

void cb_on_video(vask_session_t* s, vask_frame_header_t* h, void* data, void*) { cb_media("appvideo", s, h, data); }
void cb_on_audio(vask_session_t* s, vask_frame_header_t* h, void* data, void*) { cb_media("appaudio", s, h, data); }

int cb_on_error(vask_session_t* s, vask_error_e e, void*)
{
    emit("error %d%s", (int)e, s ? " session" : "");
    return 0;
}

// Streams frames to one session; refused sends (a full send buffer) are counted, not retried.
void stream_to(vask_session_t* s, int frames, int size)
{
    std::shared_ptr<Streams> st = streams_of(s);
    if (!st)
        return;
    {
        std::lock_guard<std::mutex> l(st->m);
        if (st->gone)
            return;
        st->running++;
    }
    struct Done {
        Streams& st;
        ~Done()
        {
            std::lock_guard<std::mutex> l(st.m);
            st.running--;
            st.cv.notify_all();
        }
    } done{*st};
    auto gone = [&] {
        std::lock_guard<std::mutex> l(st->m);
        return st->gone;
    };
    int refused = 0;
    for (int i = 0; i < frames && !gone(); ++i) {
        auto video = kvocam::framePayload((uint32_t)i, (size_t)size, kvocam::kVideoSalt);
        vask_frame_header_t h{};
        h.length = (uint32_t)video.size();
        h.codec_id = 78;
        h.sequence = (uint32_t)i;
        h.flags = i == 0 ? FLAG_FRAME_TYPE_IFRAME : FLAG_FRAME_TYPE_PBFRAME;
        h.timestamp = (uint64_t)i * 33;
        int r = vask_video_send(s, &h, video.data());
        if (r == VASK_ERR_NO_BUFFER)
            ++refused;
        else if (r != 0)
            break;
        auto audio = kvocam::framePayload((uint32_t)i, 320, kvocam::kAudioSalt);
        vask_frame_header_t a{};
        a.length = 320;
        a.codec_id = 138;
        a.sequence = (uint32_t)i;
        a.timestamp = (uint64_t)i * 33;
        vask_audio_send(s, &a, audio.data());
        if (g_opt.fps > 0)
            usleep(1000000 / g_opt.fps);
    }
    if (gone())
        return;
    emit("streamed %d %d %d", session_number(s), frames, refused);
    char text[64];
    int n = snprintf(text, sizeof text, "{\"frames\":%d,\"refused\":%d}", frames, refused);
    vask_cmd_send(s, VASK_CMD_DEVINFO_RESP, text, (unsigned)n);
}

// Streams the clip in a loop until the session's generation moves on. A full send buffer
// is waited out: a dropped reference frame would spoil every picture after it.
void stream_media(vask_session_t* s, int generation, bool playback, uint32_t start_s)
{
    std::shared_ptr<Streams> st = streams_of(s);
    if (!st)
        return;
    {
        std::lock_guard<std::mutex> l(st->m);
        if (st->gone || st->generation != generation)
            return;
        st->running++;
    }
    struct Done {
        Streams& st;
        ~Done()
        {
            std::lock_guard<std::mutex> l(st.m);
            st.running--;
            st.cv.notify_all();
        }
    } done{*st};
    auto current = [&](int* speed) {
        std::lock_guard<std::mutex> l(st->m);
        if (speed)
            *speed = st->speed;
        return !st->gone && st->generation == generation;
    };
    const int fps = g_opt.fps > 0 ? g_opt.fps : 25;
    size_t audio_at = 0;
    uint64_t opus_sent = 0;
    const size_t audio_per_frame = (size_t)g_opt.audio_rate / (size_t)fps;
    // Joining the running encoder: the clip position and the pace follow the wall clock.
    const bool live_clock = g_opt.join_live && !playback;
    const long long period_ms = 1000 / fps;
    const long long joined = live_clock ? wall_ms() / period_ms + 1 : 0;
    const std::vector<Unit>* clip = &g_units;
    size_t at = (size_t)(joined % (long long)g_units.size());
    // A live stream runs on the camera's clock: frame i is taken i periods after the start,
    // however late the one before went out, and carries that moment as its stamp. Behind by
    // more than a few frames (a send buffer that stayed full, a busy machine), the next
    // frame is taken now: the stamps keep the real time that passed, as a camera's do.
    using steady = std::chrono::steady_clock;
    const steady::time_point origin = steady::now();
    steady::time_point taken = origin;
    const auto period = std::chrono::microseconds(1000000 / fps);
    for (uint32_t i = 0;; ++i, ++at) {
        int speed = 1;
        if (!current(&speed))
            break;
        if (live_clock) {
            const long long wait = (joined + (long long)i) * period_ms - wall_ms();
            if (wait > 0)
                usleep((useconds_t)(wait * 1000));
            if (!current(&speed))
                break;
        } else if (!playback) {
            if (i > 0)
                taken += period;
            if (steady::now() - taken > 5 * period)
                taken = steady::now();
            std::this_thread::sleep_until(taken);
            if (!current(&speed))
                break;
        }
        if (at >= clip->size())
            at = 0;
        if (!g_units_high.empty() && (*clip)[at].key) {
            int quality;
            long long asked;
            {
                std::lock_guard<std::mutex> l(st->m);
                quality = st->quality;
                asked = st->quality_ms;
            }
            const std::vector<Unit>* wanted = quality == 3 ? &g_units_high : &g_units;
            if (wanted != clip && wall_ms() - asked >= 2000) {
                clip = wanted;
                at = 0;
                emit("switched %d %u %d", session_number(s), i, quality);
            }
        }
        const Unit& u = (*clip)[at];
        vask_frame_header_t h{};
        h.length = (uint32_t)u.data.size();
        h.codec_id = g_codec;
        h.sequence = i;
        h.flags = (u.key ? FLAG_FRAME_TYPE_IFRAME : FLAG_FRAME_TYPE_PBFRAME) | (playback ? 1u << 11 : 0u);
        h.timestamp = playback || live_clock
                          ? (uint64_t)i * 1000 / (uint64_t)fps
                          : (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(taken - origin).count();
        h.timestamp_s = playback ? start_s + i / (uint32_t)fps : (uint32_t)time(nullptr);
        int r;
        while ((r = vask_video_send(s, &h, const_cast<uint8_t*>(u.data.data()))) == VASK_ERR_NO_BUFFER && current(nullptr))
            usleep(5000);
        if (r != 0)
            break;
        emit("sent %d %u %d %lld", session_number(s), i, u.key ? 1 : 0, wall_ms());
        if (!g_alaw.empty() && !playback) {
            std::vector<uint8_t> a(audio_per_frame);
            for (auto& b : a) {
                b = g_alaw[audio_at];
                audio_at = (audio_at + 1) % g_alaw.size();
            }
            vask_frame_header_t ah{};
            ah.length = (uint32_t)a.size();
            ah.codec_id = g_audio_ulaw ? 1026 : 1027;
            ah.sequence = i;
            ah.timestamp = h.timestamp;
            ah.timestamp_s = h.timestamp_s;
            while (vask_video_send(s, &ah, a.data()) == VASK_ERR_NO_BUFFER && current(nullptr))
                usleep(5000);
        }
        // Opus: the 20-ms packets due by the end of this frame.
        for (; !g_opus.empty() && !playback && opus_sent * 20 < (uint64_t)(i + 1) * 1000 / (uint64_t)fps; ++opus_sent) {
            std::vector<uint8_t>& a = g_opus[opus_sent % g_opus.size()];
            vask_frame_header_t ah{};
            ah.length = (uint32_t)a.size();
            ah.codec_id = 1032;
            ah.sequence = (uint32_t)opus_sent;
            // Its place against the picture it is sent with.
            const int64_t within = (int64_t)opus_sent * 20 - (int64_t)i * 1000 / fps;
            ah.timestamp = (uint64_t)std::max<int64_t>(0, (int64_t)h.timestamp + within);
            ah.timestamp_s = h.timestamp_s;
            while (vask_video_send(s, &ah, a.data()) == VASK_ERR_NO_BUFFER && current(nullptr))
                usleep(5000);
        }
        if (playback)
            usleep((useconds_t)(1000000 / fps / (speed > 0 ? speed : 1)));
    }
}

int next_generation(vask_session_t* s)
{
    std::shared_ptr<Streams> st = streams_of(s);
    if (!st)
        return -1;
    std::lock_guard<std::mutex> l(st->m);
    return ++st->generation;
}

int json_int(cJSON* o, const char* name, int dflt)
{
    cJSON* v = cJSON_GetObjectItem(o, name);
    return cJSON_IsNumber(v) ? v->valueint : dflt;
}

// The session's timeline: a 12-byte header (request code, payload length, entry count),
// then 8-byte entries, in pieces of at most 2048 bytes. Every seventh entry is marked
// skipped.
void send_timeline(vask_session_t* s)
{
    const uint32_t n = (uint32_t)g_opt.timeline;
    std::vector<uint8_t> all(12 + 8 * (size_t)n);
    uint32_t code = 6, len = 8 * n;
    memcpy(all.data(), &code, 4);
    memcpy(all.data() + 4, &len, 4);
    memcpy(all.data() + 8, &n, 4);
    const int32_t base = 1765500000;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = all.data() + 12 + 8 * i;
        int32_t t = base + (int32_t)i * 60;
        memcpy(e, &t, 4);
        e[4] = 60;
        e[5] = (uint8_t)(i % 3 == 0);
        e[6] = 0;
        e[7] = (uint8_t)(i % 7 == 6);
    }
    for (size_t at = 0; at < all.size(); at += 2048) {
        size_t piece = std::min<size_t>(2048, all.size() - at);
        vask_rdt_send(s, all.data() + at, (unsigned)piece);
    }
    emit("timeline %d %u", session_number(s), n);
}

void media_cmd(vask_session_t* s, vask_cmd_e cmd, const std::string& body)
{
    cJSON* o = cJSON_Parse(body.c_str());
    std::shared_ptr<Streams> st = streams_of(s);
    switch (cmd) {
    case VASK_CMD_VIDEO_START: {
        int g = next_generation(s);
        run_worker([s, g] { stream_media(s, g, false, 0); });
        break;
    }
    case VASK_CMD_VIDEO_STOP:
        next_generation(s);
        break;
    case VASK_CMD_STREAM_CTRL_REQ:
        if (st) {
            std::lock_guard<std::mutex> l(st->m);
            st->quality = json_int(o, "videoquality", -1);
            st->quality_ms = wall_ms();
        }
        vask_cmd_send(s, VASK_CMD_STREAM_CTRL_RESP, const_cast<char*>(body.data()), (unsigned)body.size());
        break;
    case VASK_CMD_PLAYBACK_REQ: {
        int g = next_generation(s);
        uint32_t start = (uint32_t)(json_int(o, "starttime", 0) + json_int(o, "offset", 0));
        if (st) {
            std::lock_guard<std::mutex> l(st->m);
            st->speed = json_int(o, "speed", 1);
        }
        run_worker([s, g, start] { stream_media(s, g, true, start); });
        break;
    }
    case VASK_CMD_PLAYBACK_SET_SPEED:
        if (st) {
            std::lock_guard<std::mutex> l(st->m);
            st->speed = json_int(o, "speed", 1);
        }
        break;
    case VASK_CMD_MOTOR_REQ: {
        // Pan -60..60, tilt -30..30 in steps of 10; a step past a limit is refused with
        // the limit's code: -1 left, -2 right, -3 up, -4 down.
        int op = json_int(o, "operation", 0), ret = 0, angle = 0;
        if (st) {
            std::lock_guard<std::mutex> l(st->m);
            int& pan = st->pan;
            int& tilt = st->tilt;
            if (op == 1) { if (pan <= -60) ret = -1; else pan -= 10; }
            else if (op == 2) { if (pan >= 60) ret = -2; else pan += 10; }
            else if (op == 3) { if (tilt >= 30) ret = -3; else tilt += 10; }
            else if (op == 4) { if (tilt <= -30) ret = -4; else tilt -= 10; }
            angle = pan;
        }
        char text[64];
        int n = snprintf(text, sizeof text, "{\"angle\":%d,\"ret\":%d}", angle, ret);
        vask_cmd_send(s, VASK_CMD_MOTOR_RESP, text, (unsigned)n);
        break;
    }
    default:
        break;
    }
    cJSON_Delete(o);
}

void cb_on_cmd(vask_session_t* s, vask_cmd_e cmd, void* params, unsigned int length, void*)
{
    emit("cmd %d %x", session_number(s), (unsigned)cmd);
    if (!g_units.empty()) {
        std::string body((const char*)params, params ? length : 0);
        for (char& c : body)
            if (c == '\n' || c == '\r')
                c = ' ';
        emit("body %d %d %s", session_number(s), (int)cmd, body.c_str());
        media_cmd(s, cmd, body);
        return;
    }
    if (cmd == VASK_CMD_VIDEO_START) {
        int frames = g_opt.frames, size = g_opt.frame_size;
        run_worker([s, frames, size] { stream_to(s, frames, size); });
        return;
    }
    // Every other request is answered under its response id with the same parameters.
    std::vector<uint8_t> copy((uint8_t*)params, (uint8_t*)params + length);
    vask_cmd_send(s, (vask_cmd_e)(cmd + 1), copy.data(), length);
}

int cb_statistics(vask_session_t*, void*, int) { return 0; }

void cb_on_rdt(vask_session_t* s, void* data, uint32_t length, void*)
{
    emit("rdt %d %u %llx", session_number(s), length, (unsigned long long)kvocam::digest(data, length));
    uint32_t code = 0;
    if (!g_units.empty() && length == 4 && (memcpy(&code, data, 4), code == 6)) {
        run_worker([s] { send_timeline(s); });
        return;
    }
    vask_rdt_send(s, data, length);  // echoed back
}

bool parse_args(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--api") g_opt.api = v;
        else if (k == "--did") g_opt.did = v;
        else if (k == "--model") g_opt.model = v;
        else if (k == "--token") g_opt.token_hex = v;
        else if (k == "--log") g_opt.log = v;
        else if (k == "--max-sessions") g_opt.max_sessions = atoi(v.c_str());
        else if (k == "--frames") g_opt.frames = atoi(v.c_str());
        else if (k == "--frame-size") g_opt.frame_size = atoi(v.c_str());
        else if (k == "--fps") g_opt.fps = atoi(v.c_str());
        else if (k == "--media") g_opt.media = v;
        else if (k == "--media-high") g_opt.media_high = v;
        else if (k == "--ca") g_opt.ca = v;
        else if (k == "--audio") g_opt.audio = v;
        else if (k == "--audio-rate") g_opt.audio_rate = std::max(1000, atoi(v.c_str()));
        else if (k == "--timeline") g_opt.timeline = atoi(v.c_str());
        else if (k == "--join-live") g_opt.join_live = atoi(v.c_str()) != 0;
        else return false;
    }
    return !g_opt.api.empty() && !g_opt.did.empty();
}

std::vector<char> unhex(const std::string& h)
{
    std::vector<char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back((char)strtol(h.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--tutk") == 0)
            return kvocam::runTutkCamera(argc, argv);  // the older camera, without the session library
    if (!parse_args(argc, argv)) {
        fprintf(stderr, "usage: kvo-camera --api URL --did DID --token HEX [options]\n");
        return 2;
    }
    if (!g_opt.media.empty() && !load_media()) {
        fprintf(stderr, "kvo-camera: cannot read %s\n", g_opt.media.c_str());
        return 2;
    }
    if (!g_opt.log.empty()) {
        if (FILE* f = fopen(g_opt.log.c_str(), "a"))
            fclose(f);
        vask_log_set_path(g_opt.log.c_str());
        vask_log_set_level(VASK_LOG_DEBUG);
    }
    register_vask_client_callback(cb_rpc_send, cb_on_connect, cb_on_disconnect, cb_on_video, cb_on_audio, cb_on_error,
                                  cb_on_cmd, cb_statistics, cb_on_rdt);
    std::vector<char> token = unhex(g_opt.token_hex);
    vask_device_info_t dev{};
    dev.did = const_cast<char*>(g_opt.did.c_str());
    dev.did_len = (uint32_t)g_opt.did.size();
    dev.model = const_cast<char*>(g_opt.model.c_str());
    dev.device_model_len = (uint32_t)g_opt.model.size();
    dev.sdk_type = const_cast<char*>("kvocam");
    dev.device_sdk_type_len = 6;
    vask_server_config_t cfg{};
    cfg.length = sizeof cfg;
    cfg.max_session_num = (uint32_t)g_opt.max_sessions;
    cfg.device_token = token.data();
    cfg.device_token_len = (uint32_t)token.size();
    if (vask_server_init(&dev, &cfg) != 0) {
        emit("error register");
        return 3;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("push ", 0) == 0) {
            std::string msg = line.substr(5);
            int r = invoke_vask_rpc_process(nullptr, msg.c_str(), (unsigned)msg.size());
            emit("push %d", r);
            if (r == 0)
                run_worker([msg] { wait_listening(msg); });
        } else if (line.rfind("stream ", 0) == 0) {
            int frames = 0, size = 0;
            sscanf(line.c_str() + 7, "%d %d", &frames, &size);
            std::vector<vask_session_t*> all;
            {
                std::lock_guard<std::mutex> lock(g_sessions_mutex);
                for (auto& kv : g_sessions)
                    all.push_back(kv.first);
            }
            for (auto* s : all)
                run_worker([s, frames, size] { stream_to(s, frames, size); });
        } else if (line == "stall") {
            kvo_p2p_set_stall("*", 1);
            emit("stalled");
        } else if (line == "quit") {
            break;
        }
    }
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(g_workers_mutex);
        workers.swap(g_workers);
    }
    for (auto& w : workers)
        w.thread.join();
    vask_server_finish();
    emit("bye");
    return 0;
}
