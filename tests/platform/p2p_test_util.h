// Helpers shared by the peer-to-peer stand-in tests and their device tool.
#pragma once

#include "p2p_controls.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace p2ptest {

// Command ids of the device tool (IO-control types on AV channel 0).
enum : unsigned {
    CMD_ECHO = 0x7001,        // answers with the same type and body
    CMD_FRAMES = 0x7002,      // u32 count, u32 size, u32 info size: video + audio frames, then CMD_DONE
    CMD_DONE = 0x7003,
    CMD_RDT_ECHO = 0x7004,    // u32 channel: RDT on that channel echoing every byte
    CMD_AV_ECHO = 0x7005,     // u32 channel: AV client there, every frame comes back on channel 0
};

// Deterministic bytes that differ by seed and position.
inline std::vector<char> pattern(uint32_t seed, size_t n) {
    std::vector<char> v(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = char(x >> 16);
    }
    return v;
}

inline int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Threads of the process before a session; starting one thread first lets a
// sanitizer's own helper thread exist already, so it is not counted as left over.
inline int baselineThreads() {
    std::thread([] {}).join();
    return threadCount();
}

// Thread count once joined threads have left /proc (the kernel may list a joined
// thread for a moment longer); waits at most two seconds for it to reach `want`.
inline int threadsAfterJoin(int want) {
    int n = threadCount();
    for (int i = 0; i < 200 && n != want; ++i) {
        usleep(10000);
        n = threadCount();
    }
    return n;
}

inline std::string registryDir() {
    const char *t = getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/p2p-registry-" + std::to_string(getpid());
}

// Points this process (and the devices it starts) at a private registry.
inline void useOwnRegistry() {
    std::string d = registryDir();
    mkdir(d.c_str(), 0700);
    setenv("KVO_P2P_DIR", d.c_str(), 1);
}

// A registry entry for `id` pointing at a socket that accepts and never answers, so a
// connect to it blocks until stopped. Returns the listening socket.
// With `fillBacklog` the socket's queue of pending connections is filled first, so a
// further connect is not even taken into the queue.
inline int silentDevice(const std::string &id, bool fillBacklog = false) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, fillBacklog ? 0 : 4);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    for (int i = 0; fillBacklog && i < 4; ++i) {   // left open: they hold the queue
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    if (FILE *f = fopen((std::string(kvo_p2p_registry_dir()) + "/" + id).c_str(), "w")) {
        fprintf(f, "%d\n", ntohs(a.sin_port));
        fclose(f);
    }
    return fd;
}

struct Device {
    pid_t pid = -1;
    ~Device() { kill(); }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// Starts the device tool (mode "tutk" or "ppcs") and waits for its READY line.
inline bool startDevice(Device &d, const char *mode, const std::string &id, std::vector<std::string> env = {}) {
    const char *bin = getenv("KVO_TEST_BIN_DIR");
    std::string exe = std::string(bin ? bin : ".") + "/kvo_p2p_device";
    int pfd[2];
    if (pipe(pfd) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pfd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pfd[0]);
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) envs.push_back(*e);
    for (auto &e : env) envs.push_back(e);
    std::vector<char *> envp;
    for (auto &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::string m = mode;
    char *argv[] = {const_cast<char *>(exe.c_str()), const_cast<char *>(m.c_str()), const_cast<char *>(id.c_str()),
                    nullptr};
    int rc = posix_spawn(&d.pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(pfd[1]);
    if (rc != 0) {
        close(pfd[0]);
        d.pid = -1;
        return false;
    }
    std::string line;
    char c;
    while (read(pfd[0], &c, 1) == 1 && c != '\n') line += c;
    close(pfd[0]);
    return line == "READY";
}

inline void putU32(std::vector<char> &v, uint32_t x) {
    v.insert(v.end(), reinterpret_cast<char *>(&x), reinterpret_cast<char *>(&x) + 4);
}

inline uint32_t getU32(const char *p) {
    uint32_t x;
    memcpy(&x, p, 4);
    return x;
}

}  // namespace p2ptest
