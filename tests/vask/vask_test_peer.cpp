// A camera for the session-library tests: logs in over the TUTK stand-in, answers the
// authentication, sends video, audio, commands and RDT, and on request sends malformed
// messages. Written on the stand-in and libsodium only.
//
// vask_test_peer <uid> <secret-hex> <sign-hex> <log-file> [auth-fail|no-media|no-av]
// (no-av: the camera accepts the IOTC session but never opens its AV channel.)
// Every raw message received is appended to <log-file> as "<kind> <hex>" lines; the
// file "<log-file>.ready" appears once the device is logged in.
#include "tutk_api.h"

#include <atomic>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sodium.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct FrameHeader {  // the library's 32-byte frame header, little-endian
    uint32_t length, codec_id, sequence, flags;
    uint64_t timestamp;
    uint32_t timestamp_s, reserve;
};
// Four 4-byte fields, one 8-byte field and two more 4-byte fields make 16 + 8 + 8 = 32. The 8-byte
// field starts at offset 16, so no padding is inserted.
static_assert(sizeof(FrameHeader) == 32, "frame header is 32 bytes");

// Keeps lines whole when the main loop, the media thread and the RDT thread log at the same time.
std::mutex g_log_mutex;
FILE* g_log = nullptr;
// Filled while handling the authentication, before the media and RDT threads that use it are
// started.
uint8_t g_key[32];
// Set by the first successful authentication. Until then commands are logged but not decoded.
std::atomic<bool> g_keyed{false};
// Ends every loop of the peer. The loops use short timeouts or sleeps so that they notice it soon.
std::atomic<bool> g_stop{false};
// Stays -1 until rdt_loop has its channel. The command handler runs on another thread and reads it
// to know whether it can write.
std::atomic<int> g_rdt{-1};
int g_sid = -1;
int g_av = -1;

std::string hex(const uint8_t* p, size_t n)
{
    std::string s(n * 2, '0');
    static const char d[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = d[p[i] >> 4];
        s[2 * i + 1] = d[p[i] & 15];
    }
    return s;
}

// Flushed line by line because the test reads the file while this process is still running. An
// empty payload gives the kind, a space and nothing after it.
void log_line(const char* kind, const uint8_t* p, size_t n)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    fprintf(g_log, "%s %s\n", kind, hex(p, n).c_str());
    fflush(g_log);
}

void log_text(const char* text)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    fprintf(g_log, "%s\n", text);
    fflush(g_log);
}

bool unhex(const char* h, uint8_t* out, size_t n)
{
    // The length must fit exactly, so 32 bytes need 64 digits. A null string is refused before
    // strlen sees it.
    if (!h || strlen(h) != n * 2)
        return false;
    size_t bin_len = 0;
    return sodium_hex2bin(out, n, h, n * 2, nullptr, &bin_len, nullptr) == 0 && bin_len == n;
}

// The result is 8 nonce bytes followed by the ciphertext, n + 8 bytes in all. Each message needs
// its own nonce, since two messages under one nonce would share their keystream. There is no tag,
// so the receiver cannot detect altered bytes.
std::vector<uint8_t> seal(const uint8_t* plain, size_t n)
{
    std::vector<uint8_t> out(n + 8);
    randombytes_buf(out.data(), 8);
    crypto_stream_chacha20_xor(out.data() + 8, plain, n, out.data(), g_key);
    return out;
}

// The id goes in front of the params, highest byte first, and both are encrypted, while wire_id
// travels outside as the control type. Id 0x111 with the 10 bytes {"peer":1} gives 00 00 01 11 and
// the params, 14 bytes plain and 22 on the wire.
void send_cmd(uint32_t id, const std::string& params, unsigned wire_id = 0x1001)
{
    std::vector<uint8_t> plain(4 + params.size());
    plain[0] = id >> 24;
    plain[1] = id >> 16;
    plain[2] = id >> 8;
    plain[3] = id;
    memcpy(plain.data() + 4, params.data(), params.size());
    auto wire = seal(plain.data(), plain.size());
    avSendIOCtrl(g_av, wire_id, (const char*)wire.data(), (int)wire.size());
}

// Repeatable content that a test can compute for itself. With seed 1, byte 0 is 7, byte 1 is 38
// and byte 256 is 8: the i >> 8 term keeps blocks of 256 bytes from being alike, so a misplaced
// block shows up.
std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 31 + seed * 7 + (i >> 8));
    return v;
}

void send_media(bool video, uint32_t seq, uint32_t flags, const std::vector<uint8_t>& payload)
{
    auto wire = seal(payload.data(), payload.size());
    FrameHeader h{};
    // The header counts the sealed bytes, nonce included, so a 1000-byte payload is announced as
    // 1008.
    h.length = (uint32_t)wire.size();
    h.codec_id = video ? 78 : 138;
    h.sequence = seq;
    h.flags = flags;
    h.timestamp = 1000 + seq;
    h.timestamp_s = seq;
    if (video)
        avSendFrameData(g_av, (const char*)wire.data(), (int)wire.size(), &h, sizeof h);
    else
        avSendAudioData(g_av, (const char*)wire.data(), (int)wire.size(), &h, sizeof h);
}

// Sends the bytes as they are, without seal(), so that a frame can be shorter than a nonce or
// decrypt to noise.
void send_raw_video(const std::vector<uint8_t>& raw)
{
    FrameHeader h{};
    h.length = (uint32_t)raw.size();
    h.flags = 0;
    avSendFrameData(g_av, (const char*)raw.data(), (int)raw.size(), &h, sizeof h);
}

void rdt_write_msg(const uint8_t* p, uint32_t n)
{
    int rdt = g_rdt.load();
    // Before the channel is up the message is dropped silently.
    if (rdt < 0)
        return;
    // RDT delivers a byte stream without message borders, so each message follows its length,
    // highest byte first: 4 bytes are announced as 00 00 00 04. A zero length is sent as the
    // prefix alone.
    uint8_t len[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    RDT_Write(rdt, (const char*)len, 4);
    if (n)
        RDT_Write(rdt, (const char*)p, (int)n);
}

bool rdt_read_full(int rdt, uint8_t* p, int n)
{
    // One read may return part of the data, so the loop adds pieces up until n bytes are there. A
    // timeout just repeats the loop, which checks g_stop every 200 ms. For n = 0 the result is
    // true without a read.
    int got = 0;
    while (got < n && !g_stop) {
        int r = RDT_Read(rdt, (char*)p + got, n - got, 200);
        if (r > 0)
            got += r;
        else if (r != RDT_ER_TIMEOUT)
            return false;
    }
    return got == n;
}

// RDT: logs every message and echoes its plain bytes back under a fresh nonce.
void rdt_loop()
{
    // Creation is retried while it times out, so a client that opens its side late is still met.
    // Other errors end the thread.
    int rdt = -1;
    while (!g_stop && rdt < 0) {
        rdt = RDT_Create(g_sid, 1000, 5);
        if (rdt < 0 && rdt != RDT_ER_TIMEOUT)
            return;
    }
    if (rdt < 0)
        return;
    g_rdt = rdt;
    std::vector<uint8_t> buf(4096);
    while (!g_stop) {
        uint8_t l[4];
        if (!rdt_read_full(rdt, l, 4))
            break;
        uint32_t n = (uint32_t)l[0] << 24 | l[1] << 16 | l[2] << 8 | l[3];
        // A length above the 4096-byte buffer ends the loop: without consuming that body, the
        // start of the next message could not be found.
        if (n > buf.size() || !rdt_read_full(rdt, buf.data(), (int)n))
            break;
        // Logged before decryption, which overwrites the same buffer.
        log_line("rdt", buf.data(), n);
        // Below 8 bytes there is no complete nonce, so such a message is logged but neither
        // decrypted nor echoed.
        if (n >= 8) {
            crypto_stream_chacha20_xor(buf.data() + 8, buf.data() + 8, n - 8, buf.data(), g_key);
            log_line("rdtplain", buf.data() + 8, n - 8);
            auto wire = seal(buf.data() + 8, n - 8);
            rdt_write_msg(wire.data(), (uint32_t)wire.size());
        }
    }
}

// The application's own AV server channel: media from the application to the camera.
void app_media_loop()
{
    unsigned int type = 0;
    int resend = 0;
    int ch = -1;
    // The roles are swapped here: the camera is the AV client and keeps trying until the
    // application has started its server side.
    while (!g_stop && ch < 0) {
        ch = avClientStart2(g_sid, "cam", "cam", 2, &type, 1, &resend);
        if (ch < 0 && ch != AV_ER_TIMEOUT)
            return;
    }
    std::vector<uint8_t> buf(0x80000);
    while (!g_stop) {
        FrameHeader h{};
        unsigned int idx = 0;
        bool any = false;
        // Each round polls video once and then audio. When one has nothing ready, continue moves
        // on to the other, so neither stream blocks the other.
        for (int video = 1; video >= 0; --video) {
            int n = video ? avRecvFrameData(ch, (char*)buf.data(), (int)buf.size(), (char*)&h, sizeof h, &idx)
                          : avRecvAudioData(ch, (char*)buf.data(), (int)buf.size(), (char*)&h, sizeof h, &idx);
            if (n == AV_ER_DATA_NOREADY || n == AV_ER_LOSED_THIS_FRAME || n == AV_ER_INCOMPLETE_FRAME)
                continue;
            // Other errors mean that the channel is finished, so the thread stops the client and
            // ends.
            if (n < 0) {
                avClientStop(ch);
                return;
            }
            any = true;
            // The header line is written before the payload line, and the plain line last. A test
            // that sees "appvideo" can therefore rely on "appvideohdr" being there already.
            log_line(video ? "appvideohdr" : "appaudiohdr", (const uint8_t*)&h, sizeof h);
            log_line(video ? "appvideo" : "appaudio", buf.data(), n);
            if (n >= 8) {
                crypto_stream_chacha20_xor(buf.data() + 8, buf.data() + 8, n - 8, buf.data(), g_key);
                log_line(video ? "appvideoplain" : "appaudioplain", buf.data() + 8, n - 8);
            }
        }
        // Sleeps just when both streams were idle, so queued frames are drained without a pause.
        if (!any)
            usleep(5000);
    }
    avClientStop(ch);
}

// Runs on the main loop's thread, so the next command is not read until this one is handled. Id
// 0x110 falls through to the last line and is answered as 0x111 with the same params.
void on_command(uint32_t id, const std::string& params)
{
    if (id == 0x102) {  // video start: three video frames (the first an I-frame), two audio frames
        usleep(20000);  // a first frame that takes time, so its cost in the reports is above 0
        // Every frame has its own seed and size, so a mixed-up or cut frame cannot pass for
        // another. The command after them tells the test that the frames were sent.
        send_media(true, 0, 1, pattern(1000, 1));
        send_media(true, 1, 0, pattern(5000, 2));
        send_media(true, 2, 0, pattern(20000, 3));
        send_media(false, 0, 0, pattern(160, 4));
        send_media(false, 1, 0, pattern(320, 5));
        send_cmd(0x111, "{\"peer\":1}");
        return;
    }
    if (id == 0x112) {  // fault requests
        if (params == "short_video")
            send_raw_video({1, 2, 3, 4});
        else if (params == "short_rdt") {
            // Four bytes, fewer than the 8 of a nonce, behind a correct length prefix.
            uint8_t b[4] = {9, 9, 9, 9};
            rdt_write_msg(b, 4);
        } else if (params == "big_rdt") {
            std::vector<uint8_t> b(2113, 0x55);
            rdt_write_msg(b.data(), (uint32_t)b.size());
        } else if (params == "short_cmd") {
            // Six bytes sent without seal(), so not even the nonce is complete.
            uint8_t b[6] = {1, 2, 3, 4, 5, 6};
            avSendIOCtrl(g_av, 0x1001, (const char*)b, 6);
        } else if (params == "bad_video") {
            // Decrypts to garbage but is long enough: delivered, not an error (no integrity tag).
            send_raw_video(pattern(64, 9));
        } else if (params == "other_wire") {
            // An encrypted command under wire ids other than the usual one.
            send_cmd(0x111, "{\"wire\":4098}", 0x1002);
            // The params name the control type in decimal: 4098 is 0x1002 and 513 is 0x201, so the
            // test can tell which of the two arrived.
            send_cmd(0x7001, "{\"wire\":513}", 0x201);
        } else if (params == "hangup") {
            // Sends no answer. The main loop ends after this command and the normal teardown
            // closes the session.
            g_stop = true;
        } else {
            send_cmd(0x113, params);
        }
        return;
    }
    send_cmd(id + 1, params);  // any other request is answered with its response id
}

int accept_account(const char* acc, const char* pwd) { return strcmp(acc, "Vask") == 0 && strcmp(pwd, "mornat") == 0; }

}  // namespace

// Setup runs in a fixed order, and each failure has its own exit code: 2 for arguments, keys or
// the log file, 3 for the login, 4 when no client came, 5 when the AV channel did not start.
int main(int argc, char** argv)
{
    if (argc < 5 || sodium_init() < 0)
        return 2;
    const char* uid = argv[1];
    uint8_t sk[32], sign[32];
    if (!unhex(argv[2], sk, 32) || !unhex(argv[3], sign, 32))
        return 2;
    bool auth_fail = argc > 5 && strcmp(argv[5], "auth-fail") == 0;
    bool no_media = argc > 5 && strcmp(argv[5], "no-media") == 0;
    bool no_av = argc > 5 && strcmp(argv[5], "no-av") == 0;
    g_log = fopen(argv[4], "a");
    if (!g_log)
        return 2;

    IOTC_Initialize2(0);
    avInitialize(32);
    RDT_Initialize();
    if (IOTC_Device_Login(uid) < 0)
        return 3;
    // Written after the login because the test's Peer constructor polls for this file before it
    // lets a client connect.
    std::string ready = std::string(argv[4]) + ".ready";
    if (FILE* f = fopen(ready.c_str(), "w"))
        fclose(f);

    g_sid = IOTC_Listen(60000);
    if (g_sid < 0)
        return 4;
    if (no_av) {  // keep the session until the client gives it up
        log_text("session up");
        struct st_SInfo info;
        // Checks every 50 ms and leaves once the session check fails.
        while (IOTC_Session_Check(g_sid, &info) >= 0)
            usleep(50000);
        IOTC_Session_Close(g_sid);
        log_text("peer end");
        fclose(g_log);
        return 0;
    }
    int resend = 0;
    g_av = avServStart3(g_sid, accept_account, 20, 0, 0, &resend);
    if (g_av < 0)
        return 5;

    std::thread media, rdt;
    std::vector<uint8_t> buf(4096);
    while (!g_stop) {
        unsigned int type = 0;
        int n = avRecvIOCtrl(g_av, &type, (char*)buf.data(), (int)buf.size(), 200);
        if (n == AV_ER_TIMEOUT || n == AV_ER_DATA_NOREADY)
            continue;
        if (n < 0)
            break;
        if (type == 0x100) {
            log_line("auth", buf.data(), n);
            // The received bytes carry no terminating zero, hence the explicit length. Text that
            // is not JSON gives a null tree, in which the lookups find nothing, and the answer is
            // then "failed".
            cJSON* j = cJSON_ParseWithLength((const char*)buf.data(), n);
            cJSON* pk = cJSON_GetObjectItem(j, "public_key");
            cJSON* sg = cJSON_GetObjectItem(j, "sign");
            uint8_t app_pk[32], got_sign[32];
            // The conditions run from left to right, so the key is derived last, after the sign
            // has matched. The client reaches the same key from its own secret and the camera's
            // public key.
            bool ok = !auth_fail && cJSON_IsString(pk) && cJSON_IsString(sg) && unhex(pk->valuestring, app_pk, 32) &&
                      unhex(sg->valuestring, got_sign, 32) && memcmp(got_sign, sign, 32) == 0 &&
                      crypto_box_beforenm(g_key, app_pk, sk) == 0;
            // Deleted after the checks, because both valuestring pointers point into this tree.
            cJSON_Delete(j);
            const char* answer = ok ? "{\"result\":\"success\", \"channel\": \"77\"}" : "{\"result\":\"failed\"}";
            usleep(5000);  // a connect that takes time, so its cost in the reports is above 0
            avSendIOCtrl(g_av, 0x101, answer, (int)strlen(answer));
            // exchange returns the previous value, so a repeated authentication is answered but
            // starts no second pair of threads. Assigning to a std::thread that is still joinable
            // would end the process.
            if (ok && !g_keyed.exchange(true)) {
                if (!no_media)
                    media = std::thread(app_media_loop);
                rdt = std::thread(rdt_loop);
            }
            continue;
        }
        log_line(type == 0x1001 ? "cmd" : "other", buf.data(), n);
        // Twelve bytes are the smallest command: 8 of nonce and 4 of id, with empty params.
        if (type != 0x1001 || n < 12 || !g_keyed)
            continue;
        // Decrypts in place. Afterwards the nonce is still in bytes 0 to 7, the id is in bytes 8
        // to 11 and the params start at byte 12.
        crypto_stream_chacha20_xor(buf.data() + 8, buf.data() + 8, n - 8, buf.data(), g_key);
        uint32_t id = (uint32_t)buf[8] << 24 | buf[9] << 16 | buf[10] << 8 | buf[11];
        std::string params((const char*)buf.data() + 12, n - 12);
        char line[64];
        snprintf(line, sizeof line, "cmdid %x", id);
        log_text(line);
        log_line("cmdplain", buf.data() + 12, n - 12);
        on_command(id, params);
    }
    // Needed when the loop ended on a receive error and not on a hangup. Both threads must be
    // joined before their channels are torn down below.
    g_stop = true;
    if (media.joinable())
        media.join();
    if (rdt.joinable())
        rdt.join();
    if (g_rdt >= 0)
        RDT_Destroy(g_rdt);
    avServStop(g_av);
    IOTC_Session_Close(g_sid);
    // Written after both threads have ended and the session is closed, so nothing follows it in
    // the log.
    log_text("peer end");
    fclose(g_log);
    return 0;
}
