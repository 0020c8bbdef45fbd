// Several sessions to several devices at once, over both stand-ins, stay separate.
// Also built with ThreadSanitizer (KVO_TSAN).
#include "p2p_controls.h"
#include "p2p_test_util.h"
#include "ppcs_api.h"
#include "tutk_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace p2ptest;

// Starts three TUTK and two PPCS devices as separate processes and runs one client thread per
// device at the same time. Each client compares what returns with patterns whose seed or length
// depends on its own index, so data from another session shows up as a mismatch. The TUTK client
// overlaps an RDT echo with IO-control echoes and then reads a batch of frames; the PPCS client
// uses four channels at once. Worker threads count failures in one shared atomic, which is checked
// after all clients are joined, as is the number of threads left.
TEST(P2pParallel, SessionsToSeveralDevicesStaySeparate) {
    // Must come before the devices start, because they inherit the registry directory through the
    // environment.
    useOwnRegistry();
    IOTC_Initialize2(0);
    avInitialize(32);
    RDT_Initialize();
    PPCS_Initialize("init");
    // Taken after the libraries are initialised, so threads they keep from then on belong to the
    // baseline.
    const int before = baselineThreads();
    constexpr int kTutk = 3, kPpcs = 2;
    Device devs[kTutk + kPpcs];
    for (int i = 0; i < kTutk; ++i) ASSERT_TRUE(startDevice(devs[i], "tutk", "par-t" + std::to_string(i)));
    for (int i = 0; i < kPpcs; ++i) ASSERT_TRUE(startDevice(devs[kTutk + i], "ppcs", "par-p" + std::to_string(i)));

    std::atomic<int> failures{0};
    auto tutkClient = [&](int i) {
        std::string id = "par-t" + std::to_string(i);
        int sid = IOTC_Get_SessionID();
        if (IOTC_Connect_ByUID_Parallel(id.c_str(), sid) != sid) return void(++failures);
        unsigned st;
        int resend;
        int av = avClientStart2(sid, "admin", "pwd", 10, &st, 0, &resend);
        if (av < 0) return void(++failures);
        // An RDT stream on the same session, written and read by two more threads while
        // this one exchanges IO-control messages.
        const int ch = IOTC_Session_Get_Free_Channel(sid);
        std::vector<char> rdtArgs;
        putU32(rdtArgs, uint32_t(ch));
        if (ch < 0 || avSendIOCtrl(av, CMD_RDT_ECHO, rdtArgs.data(), int(rdtArgs.size())) != 0)
            return void(++failures);
        const int rdt = RDT_Create(sid, 5000, uint8_t(ch));
        if (rdt < 0) return void(++failures);
        // The length is a multiple of the 5000-byte write, giving 40 full writes; another length
        // would make the last one read past the end.
        const auto stream = pattern(uint32_t(i) + 77, 200000);
        std::thread rdtWriter([&] {
            for (size_t off = 0; off < stream.size(); off += 5000)
                if (RDT_Write(rdt, stream.data() + off, 5000) != 5000) return void(++failures);
        });
        std::thread rdtReader([&] {
            std::vector<char> back;
            std::vector<char> b(8192);
            while (back.size() < stream.size()) {
                int n = RDT_Read(rdt, b.data(), int(b.size()), 5000);
                // A time-out or error leaves `back` short, so the comparison below counts the
                // failure.
                if (n <= 0) break;
                back.insert(back.end(), b.begin(), b.begin() + n);
            }
            if (back != stream) ++failures;
        });
        std::vector<char> buf(65536);
        for (uint32_t m = 0; m < 50; ++m) {
            auto body = pattern(uint32_t(i) * 1000 + m, 100 + m * 37);
            if (avSendIOCtrl(av, CMD_ECHO, body.data(), int(body.size())) != 0) {
                ++failures;
                break;
            }
            unsigned type = 0;
            int n = avRecvIOCtrl(av, &type, buf.data(), int(buf.size()), 5000);
            if (n != int(body.size()) || !std::equal(body.begin(), body.end(), buf.begin())) ++failures;
        }
        std::vector<char> args;
        putU32(args, 30);
        putU32(args, 20000 + uint32_t(i));
        putU32(args, 28);
        avSendIOCtrl(av, CMD_FRAMES, args.data(), int(args.size()));
        unsigned type = 0;
        // CMD_DONE has an empty body, so success is 0. It is awaited before any frame is read, so
        // the frames, about 600 KB in all, have to wait in the buffers meanwhile.
        if (avRecvIOCtrl(av, &type, buf.data(), int(buf.size()), 10000) != 0) ++failures;
        std::vector<char> frame(1 << 20);
        for (uint32_t f = 0; f < 30; ++f) {
            unsigned idx;
            int n = avRecvFrameData(av, frame.data(), int(frame.size()), nullptr, 0, &idx);
            // The device adds the frame number to the size asked for: client 2 expects 20007 bytes
            // for frame 5.
            auto want = pattern(f, 20000 + uint32_t(i) + f);
            if (n != int(want.size()) || !std::equal(want.begin(), want.end(), frame.begin())) ++failures;
        }
        // Both threads use the RDT handle, so they must end before it is destroyed.
        rdtWriter.join();
        rdtReader.join();
        RDT_Destroy(rdt);
        avClientStop(av);
        IOTC_Session_Close(sid);
    };
    auto ppcsClient = [&](int i) {
        std::string id = "par-p" + std::to_string(i);
        int h = PPCS_ConnectByServer(id.c_str(), 0x7E, 0, "init");
        if (h < 0) return void(++failures);
        std::vector<std::thread> chans;
        for (int ch = 0; ch < 4; ++ch)
            chans.emplace_back([&, ch] {
                // Seeds are 0 to 3 for the first device and 10 to 13 for the second, so no two
                // channels carry the same bytes.
                auto data = pattern(uint32_t(i * 10 + ch), 50000);
                // Writing runs beside reading so that the echo is drained while data still goes
                // out; otherwise full buffers could block both directions.
                std::thread w([&] {
                    for (size_t off = 0; off < data.size();) {
                        int n = PPCS_Write(h, uint8_t(ch), data.data() + off, int(std::min<size_t>(4096, data.size() - off)));
                        if (n < 0) return void(++failures);
                        off += size_t(n);
                    }
                });
                std::vector<char> back(data.size());
                size_t got = 0;
                // The number of reads is limited, so lost bytes end in a mismatch and not in a
                // hang.
                for (int r = 0; r < 500 && got < back.size(); ++r) {
                    int n = int(back.size() - got);
                    PPCS_Read(h, uint8_t(ch), back.data() + got, &n, 100);
                    got += size_t(n);
                }
                w.join();
                if (back != data) ++failures;
            });
        for (auto &t : chans) t.join();
        PPCS_Close(h);
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < kTutk; ++i) clients.emplace_back(tutkClient, i);
    for (int i = 0; i < kPpcs; ++i) clients.emplace_back(ppcsClient, i);
    for (auto &t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(threadsAfterJoin(before), before);
}
