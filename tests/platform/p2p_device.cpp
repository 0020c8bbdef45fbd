// Device side for the stand-in tests: logs in under the id given and serves every
// session that connects (TUTK: IO-control commands, frames, RDT and AV echo; PPCS:
// echo on channels 0..3). Prints READY once clients can find it.
#include "p2p_test_util.h"
#include "ppcs_api.h"
#include "tutk_api.h"

#include <atomic>
#include <thread>

using namespace p2ptest;

// Runs one of two echo servers, chosen by the first argument, under the id given as the second.
// The main thread only listens; each session it accepts goes to a detached thread, so several
// clients are served side by side. In tutk mode that thread answers commands and starts helper
// threads for RDT and AV echoes; in ppcs mode it runs one echo loop per channel. A listen loop has
// no orderly end: it stops when listening fails or the process is killed.
static int auth(const char *, const char *pwd) { return strcmp(pwd, "wrong") != 0; }

// Sends back what arrives until the stream ends. The time-out is tested first because the next
// check takes any n of zero or less as the end, while a quiet second must not end the echo.
static void rdtEcho(int sid, int ch) {
    int r = RDT_Create(sid, 5000, uint8_t(ch));
    if (r < 0) return;
    std::vector<char> buf(65536);
    for (;;) {
        int n = RDT_Read(r, buf.data(), int(buf.size()), 1000);
        if (n == RDT_ER_TIMEOUT) continue;
        if (n <= 0 || RDT_Write(r, buf.data(), n) != n) break;
    }
    RDT_Destroy(r);
}

// Here the device is the AV client and the peer serves channel `ch`; frames go back through `out`,
// the server channel of tutkSession. Audio is looked at only when no video frame was received.
static void avEcho(int sid, int ch, int out) {
    unsigned type = 0;
    int resend = 0;
    int av = -1;
    for (int i = 0; i < 10 && av < 0; ++i) av = avClientStart2(sid, "", "", 3, &type, uint8_t(ch), &resend);
    if (av < 0) return;
    std::vector<char> buf(1 << 20);
    char info[64];
    for (;;) {
        int actual = 0, expected = 0, infoSize = 0;
        unsigned idx = 0;
        int n = avRecvFrameData2(av, buf.data(), int(buf.size()), &actual, &expected, info, sizeof info, &infoSize,
                                 &idx);
        if (n >= 0) {
            // A full send buffer is retried with the same frame, so a slow reader delays frames
            // instead of losing them. Any other result ends the retry.
            while (avSendFrameData(out, buf.data(), n, info, infoSize) == AV_ER_EXCEED_MAX_SIZE)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        int a = avRecvAudioData(av, buf.data(), int(buf.size()), info, 32, &idx);
        if (a >= 0) {
            avSendAudioData(out, buf.data(), a, info, 32);
            continue;
        }
        // This tests the video result `n`, not the audio result.
        if (n != AV_ER_DATA_NOREADY && n != AV_ER_LOSED_THIS_FRAME) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    avClientStop(av);
}

static void tutkSession(int sid) {
    unsigned servType = 7;
    int resend = 0, av = AV_ER_TIMEOUT;
    while (av == AV_ER_TIMEOUT) av = avServStart3(sid, auth, 10, servType, 0, &resend);
    if (av < 0) {
        IOTC_Session_Close(sid);
        return;
    }
    avServSetResendSize(av, 16384);
    std::vector<std::thread> helpers;
    std::vector<char> buf(65536);
    for (;;) {
        unsigned type = 0;
        int n = avRecvIOCtrl(av, &type, buf.data(), int(buf.size()), 1000);
        if (n == AV_ER_TIMEOUT) continue;
        if (n < 0) break;
        if (type == CMD_ECHO) {
            avSendIOCtrl(av, type, buf.data(), n);
        } else if (type == CMD_FRAMES && n >= 12) {
            uint32_t count = getU32(buf.data()), size = getU32(buf.data() + 4), infoSize = getU32(buf.data() + 8);
            for (uint32_t i = 0; i < count; ++i) {
                // Lengths grow by one per frame, so a client can rebuild each frame from its
                // index: with size 20000, frame 3 is pattern(3, 20003).
                auto data = pattern(i, size + i);
                auto info = pattern(1000 + i, infoSize);
                while (avSendFrameData(av, data.data(), int(data.size()), info.data(), int(infoSize)) ==
                       AV_ER_EXCEED_MAX_SIZE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                auto audio = pattern(2000 + i, 160 + i);
                avSendAudioData(av, audio.data(), int(audio.size()), info.data(), int(infoSize));
            }
            avSendIOCtrl(av, CMD_DONE, nullptr, 0);
        } else if (type == CMD_RDT_ECHO && n >= 4) {
            helpers.emplace_back(rdtEcho, sid, int(getU32(buf.data())));
        } else if (type == CMD_AV_ECHO && n >= 4) {
            helpers.emplace_back(avEcho, sid, int(getU32(buf.data())), av);
        }
    }
    // The session is closed before the helpers are joined: rdtEcho goes on after every time-out,
    // so joining first could wait forever.
    avServStop(av);
    IOTC_Session_Close(sid);
    for (auto &t : helpers) t.join();
}

static void ppcsChannel(int h, int ch) {
    std::vector<char> buf(8192);
    for (;;) {
        int n = int(buf.size());
        // `n` goes in as the room and comes out as the bytes read, also on a time-out. Three
        // waiting bytes do not fill 8192, so the read times out with n = 3 and they are still
        // echoed.
        int r = PPCS_Read(h, uint8_t(ch), buf.data(), &n, 50);
        if (r != ERROR_PPCS_SUCCESSFUL && r != ERROR_PPCS_TIME_OUT) break;
        for (int off = 0; off < n;) {
            int w = PPCS_Write(h, uint8_t(ch), buf.data() + off, n - off);
            if (w < 0) return;
            off += w;
        }
    }
}

static void ppcsSession(int h) {
    std::thread t[4];
    for (int ch = 0; ch < 4; ++ch) t[ch] = std::thread(ppcsChannel, h, ch);
    for (auto &x : t) x.join();
    PPCS_ForceClose(h);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s tutk|ppcs <device id>\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1], id = argv[2];
    if (mode == "tutk") {
        IOTC_Initialize2(0);
        avInitialize(128);
        RDT_Initialize();
        if (IOTC_Device_Login(id.c_str()) != 0) return 1;
        printf("READY\n");
        fflush(stdout);
        for (;;) {
            int sid = IOTC_Listen(10000);
            if (sid == IOTC_ER_TIMEOUT) continue;
            if (sid < 0) return 1;
            std::thread(tutkSession, sid).detach();
        }
    }
    if (mode == "ppcs") {
        PPCS_Initialize("init");
        std::atomic<bool> first{true};
        // PPCS_Listen blocks the main thread and is also what publishes the id, so a second thread
        // has to watch for the registry entry and print READY.
        std::thread announcer([&] {
            std::string entry = std::string(kvo_p2p_registry_dir()) + "/" + id;
            while (access(entry.c_str(), R_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            printf("READY\n");
            fflush(stdout);
            first = false;
        });
        announcer.detach();
        for (;;) {
            int h = PPCS_Listen(id.c_str(), 60, 0, 1, "license");
            if (h == ERROR_PPCS_TIME_OUT || h == ERROR_PPCS_USER_LISTEN_BREAK) continue;
            if (h < 0) return 1;
            std::thread(ppcsSession, h).detach();
        }
    }
    return 2;
}
