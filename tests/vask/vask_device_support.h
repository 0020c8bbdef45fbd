// End-to-end fixture: the stand-in cloud in this (client) process, the session library's
// client role here, and cameras (kvo-camera, the device role) in processes of their own.
// The client's vendor call goes through the cloud's signed API; each camera registers
// through the cloud's device route.
#pragma once

#include "vask_test_support.h"

#include "cloud/DravoApi.h"
#include "StandinHarness.h"
#include "camera_media.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <fcntl.h>
#include <poll.h>
#include <set>

namespace vt {

// A did of this process that no other test uses.
inline std::string unique_did(const char* tag)
{
    // The process id keeps parallel test processes apart and the counter keeps calls within one
    // process apart. Tag "a" in process 4242 gives "cam-a-4242-1" on the first call. The buffer
    // holds 47 characters and snprintf cuts from the end, where the counter stands, so tags must
    // stay short.
    static std::atomic<int> n{0};
    char b[48];
    snprintf(b, sizeof b, "cam-%s-%d-%d", tag, (int)getpid(), ++n);
    return b;
}

// One instance serves the whole process. Each vendor call runs on a thread kept in threads until
// joinCalls() collects it, which must happen before the object is destroyed, because destroying a
// joinable std::thread ends the program.
struct Cloud {
    StandinHarness harness;
    std::mutex threads_mutex;
    std::vector<std::thread> threads;
    std::function<void(QJsonObject&)> mutate;  // changes the next replies; under threads_mutex

    static Cloud& get()
    {
        static Cloud c;
        return c;
    }
    int apiPort() { return harness.server().port(standin::Host::Api); }

    // Adds a camera record the device role can register under and clients can look up.
    void addCamera(const std::string& did, int vendor, const std::string& p2p_id, const std::string& token_hex)
    {
        QJsonObject vask{{"vendor", vendor},
                         {"p2p_id", QString::fromStdString(p2p_id)},
                         {"token", QString::fromStdString(token_hex)},
                         {"p2p_key", "8899aabbccddeeff0011223344556677"},
                         {"req_key", "00000000000000000000000000000000"}};
        // Vendor 4 records carry three members more than the others. Camera pairs the same vendor
        // number with a p2p_id that starts with "C2".
        if (vendor == 4) {
            vask.insert("init_string", "KVOINITSTRING");
            vask.insert("license", "KVOLIC");
            vask.insert("crc_key", "KVOCRC");
        }
        QJsonObject cam{{"did", QString::fromStdString(did)}, {"name", "sim"}, {"model", "kvo.camera.sim1"},
                        {"isOnline", true}, {"vask", vask}};
        harness.server().account().addCamera(cam, "room-living");
    }
    QJsonObject vaskOf(const std::string& did) { return harness.camera(QString::fromStdString(did)).value("vask").toObject(); }
    void updateVask(const std::string& did, const QJsonObject& fields)
    {
        // The new fields are laid over the current object and the merged whole is sent back, so
        // members not named in fields keep their values.
        QJsonObject v = vaskOf(did);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            v.insert(it.key(), it.value());
        harness.server().account().updateCamera(QString::fromStdString(did), QJsonObject{{"vask", v}});
    }

    // The application's cloud call, made on a thread of its own as the program does.
    int call(void* id, const char* method, const char* params)
    {
        // The thread can still be running after this function has returned, so it works on copies
        // of the two strings rather than on the caller's pointers.
        std::string m(method), p(params);
        std::lock_guard<std::mutex> l(threads_mutex);
        // The hook is copied under the lock. A later use_cloud_for_rpc() therefore affects later
        // calls, while one already started keeps the hook it began with.
        auto change = mutate;
        threads.emplace_back([id, m, p, change] {
            QJsonObject result;
            int r;
            {
                // One cloud call at a time: the Qt network stack here is not built for the
                // thread checker, and the library's concurrency is what is under test.
                static std::mutex one_call;
                std::lock_guard<std::mutex> l(one_call);
                // Declared after the lock, so it is destroyed before the lock is released, and its
                // whole life stays on this thread and inside the one-call section.
                DravoApi api;
                r = api.sendV2Request(0, QString::fromStdString(m), QString::fromStdString(p), result);
            }
            // A failed request and a nonzero code in the answer both reach the library as a null
            // reply of length 0. A missing code reads as 0 and counts as success.
            if (r != 0 || result.value("code").toInt() != 0) {
                invoke_vask_rpc_process(id, nullptr, 0);
                return;
            }
            // The library gets the inner "result" object without its envelope. The hook runs here
            // after one_call was released, so hooks of concurrent calls may overlap.
            QJsonObject reply = result.value("result").toObject();
            if (change)
                change(reply);
            QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
            invoke_vask_rpc_process(id, text.constData(), (unsigned)text.size());
        });
        // Zero says that the request was taken. Its outcome arrives later through
        // invoke_vask_rpc_process on the new thread.
        return 0;
    }
    void joinCalls()
    {
        // The list is swapped out under the lock and joined outside it, so a call() or
        // use_cloud_for_rpc() on another thread is not held up by a slow request. Threads added
        // after the swap wait for the next joinCalls().
        std::vector<std::thread> t;
        {
            std::lock_guard<std::mutex> l(threads_mutex);
            t.swap(threads);
        }
        for (auto& th : t)
            th.join();
    }
};

inline void use_cloud_for_rpc(std::function<void(QJsonObject&)> mutate = nullptr)
{
    {
        // The two locks are taken one after the other and not nested, so no lock order arises
        // between the cloud and the recorder.
        std::lock_guard<std::mutex> l(Cloud::get().threads_mutex);
        Cloud::get().mutate = std::move(mutate);
    }
    std::lock_guard<std::mutex> l(rec().m);
    // Recorder::reset() clears this hook, so this function has to run after a reset and not before
    // it.
    rec().rpc_hook = [](void* id, const char* method, const char* params) { return Cloud::get().call(id, method, params); };
}

// A camera process: commands on its standard input, events read from its standard output.
struct Camera {
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1;
    std::string did, p2p_id, token = "a1b2c3d4e5f60718";
    std::thread reader;
    std::mutex m;
    std::condition_variable cv;
    // Filled by the reader thread and guarded by m, with one entry per complete line since the
    // last start.
    std::vector<std::string> lines;
    bool eof = false;

    Camera(const std::string& did_, int vendor, const std::vector<std::string>& extra = {}, bool add = true)
        : did(did_)
    {
        // Did "cam-x-1-1" becomes "C2cam-x-1-1" for vendor 4 and "TKcam-x-1-1" otherwise. With add
        // false, the cloud record is left for the test to create.
        p2p_id = (vendor == 4 ? "C2" : "TK") + did;
        if (add)
            Cloud::get().addCamera(did, vendor, p2p_id, token);
        start(extra);
    }
    void start(const std::vector<std::string>& extra)
    {
        // Index 0 of a pipe is its read end and index 1 its write end: in carries commands to the
        // camera, out carries its events back.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        std::string log = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/camera-" + did + ".log";
        // KVO_TEST_BIN_DIR must be set, since a std::string cannot be built from a null pointer.
        std::vector<std::string> args = {std::string(getenv("KVO_TEST_BIN_DIR")) + "/kvo-camera",
                                         "--api", "http://127.0.0.1:" + std::to_string(Cloud::get().apiPort()),
                                         "--did", did, "--token", token, "--log", log};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = fork();
        if (pid == 0) {
            // The child's ends become its standard input and output. It then drops the parent's
            // ends, because holding the write end of its own input would keep it from seeing end
            // of file there.
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached when execv failed. _exit skips the exit handlers and stdio buffers that the
            // fork copied from the test process.
            _exit(127);
        }
        // The parent gives up the child's ends. With its own copy of out[1] open, the reader would
        // see no end of file after the camera exits, and the join in stop() would hang.
        close(in[0]);
        close(out[1]);
        in_fd = in[1];
        out_fd = out[0];
        {
            std::lock_guard<std::mutex> l(m);
            eof = false;
        }
        // The thread captures this, so the object must stay in place until stop() has joined it.
        reader = std::thread([this] {
            std::string buf;
            char c[4096];
            for (;;) {
                ssize_t n = read(out_fd, c, sizeof c);
                if (n <= 0)
                    break;
                buf.append(c, (size_t)n);
                size_t pos;
                // A read can end in the middle of a line. After "ready x\nfra", the line "ready x"
                // is stored and "fra" stays in buf for the next read. A tail without a newline is
                // dropped at end of file.
                while ((pos = buf.find('\n')) != std::string::npos) {
                    {
                        std::lock_guard<std::mutex> l(m);
                        lines.push_back(buf.substr(0, pos));
                    }
                    buf.erase(0, pos + 1);
                    cv.notify_all();
                }
            }
            std::lock_guard<std::mutex> l(m);
            eof = true;
            cv.notify_all();
        });
    }
    bool send(const std::string& line)
    {
        // The newline ends the command for the camera. True means that the whole line went into
        // the pipe, not that the camera acted on it. With SIGPIPE ignored in run_all, a dead
        // camera gives false here.
        std::string l = line + "\n";
        return in_fd >= 0 && write(in_fd, l.data(), l.size()) == (ssize_t)l.size();
    }
    size_t count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        // Searching backwards from position 0 can match at the start of the line and nowhere else,
        // so this is a starts-with test whose result adds 0 or 1.
        for (auto& s : lines)
            n += s.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<std::string> with(const std::string& prefix)
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::string> out;
        for (auto& s : lines)
            if (s.rfind(prefix, 0) == 0)
                out.push_back(s);
        return out;
    }
    bool wait(const std::string& prefix, size_t n = 1, int ms = 20000)
    {
        // Lines count from the last start, not from this call, so waiting for a second event needs
        // n = 2. The predicate counts by itself because count() would lock m again, and std::mutex
        // is not recursive.
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] {
            size_t k = 0;
            for (auto& s : lines)
                k += s.rfind(prefix, 0) == 0;
            return k >= n;
        });
    }
    bool ready(int ms = 20000) { return wait("ready ", 1, ms); }
    void signal(int sig)
    {
        // The check matters because kill with pid -1 would signal every process this user may
        // signal.
        if (pid > 0)
            kill(pid, sig);
    }
    // Ends the process (politely when it still reads its input) and reaps it.
    void stop()
    {
        if (pid > 0) {
            send("quit");
            // Polls without blocking for up to 10 seconds. The waitpid that returns the pid also
            // reaps the process, so the blocking waitpid below is needed just after a SIGKILL.
            bool done = wait_until(
                [&] {
                    int st;
                    return waitpid(pid, &st, WNOHANG) == pid;
                },
                10000);
            if (!done) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            // Once reaped, the number can be given to another process, so it must not be signalled
            // or waited for again.
            pid = -1;
        }
        if (in_fd >= 0)
            close(in_fd);
        in_fd = -1;
        // The reader ends when the camera's write end is gone. It has to be joined before out_fd
        // is closed, or it could read from a descriptor number that was reused meanwhile.
        if (reader.joinable())
            reader.join();
        if (out_fd >= 0)
            close(out_fd);
        out_fd = -1;
    }
    void restart(const std::vector<std::string>& extra = {})
    {
        // stop() has joined the old reader, so clearing the lines lets ready() answer for the new
        // process and not for the old one. The did, token and cloud record stay the same.
        stop();
        {
            std::lock_guard<std::mutex> l(m);
            lines.clear();
        }
        start(extra);
    }
    // stop() resets the pid and both descriptors to -1, so running it here after an explicit
    // stop() does nothing more.
    ~Camera() { stop(); }
};

// Opens client sessions through the cloud and closes what a test left open.
template <class Base> class ClientSessions : public Base {
protected:
    std::vector<vask_session_t*> opened;

    void SetUp() override
    {
        // The reset comes first because it also removes the rpc hook that the next line installs.
        rec().reset();
        use_cloud_for_rpc();
    }
    void TearDown() override
    {
        // Sessions are closed first, then outstanding cloud calls are joined, and last the test's
        // reply hook is replaced, as it may refer to things that end with the test.
        for (auto* s : opened)
            vask_client_session_close(s);
        Cloud::get().joinCalls();
        use_cloud_for_rpc();
    }
    vask_session_t* open(const std::string& did)
    {
        // The record points into did, which the caller keeps alive for the length of this call.
        auto dev = device(did);
        vask_session_t* s = vask_client_session_open(&dev, nullptr);
        // This check does not stop the test, so a caller can get a null session back.
        EXPECT_NE(s, nullptr);
        if (s)
            opened.push_back(s);
        return s;
    }
    void close(vask_session_t* s)
    {
        // Taken off the list first, so that TearDown does not close the same session a second
        // time.
        opened.erase(std::remove(opened.begin(), opened.end(), s), opened.end());
        vask_client_session_close(s);
    }
};

// The process: Qt for the cloud calls, the cloud in-process, the library's client role.
inline int run_all(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);  // a camera that died leaves its input pipe without a reader
    // Created before the cloud is first used below, because Qt networking needs the application
    // object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (sodium_init() < 0 || vask_client_init() != 0 || !Cloud::get().harness.start())
        return 1;
    register_callbacks();
    int r = RUN_ALL_TESTS();
    // Calls begun late in the last test are finished while the application object still exists.
    Cloud::get().joinCalls();
    return r;
}

// Frames the camera streamed, as this client received them: checks each byte for byte.
inline ::testing::AssertionResult frames_intact(const std::vector<Event>& frames, vask_session_t* s, size_t size,
                                                uint32_t salt, size_t expected)
{
    // The expected bytes are rebuilt from the sequence number in each received header. Frames of
    // other sessions are skipped, audio is taken as 320 bytes whatever size says, and order is not
    // checked: a frame received twice counts twice.
    size_t n = 0;
    for (auto& e : frames) {
        if (e.session != s)
            continue;
        auto want = kvocam::framePayload(e.header.sequence, salt == kvocam::kAudioSalt ? 320 : size, salt);
        if (e.data != want)
            return ::testing::AssertionFailure() << "frame " << e.header.sequence << " differs";
        if (e.header.length != want.size())
            return ::testing::AssertionFailure() << "frame " << e.header.sequence << " length " << e.header.length;
        ++n;
    }
    // The count must match exactly, so surplus frames fail as well as lost ones.
    if (n != expected)
        return ::testing::AssertionFailure() << n << " frames of " << expected;
    return ::testing::AssertionSuccess();
}

}  // namespace vt
