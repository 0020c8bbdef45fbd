// Registry of online devices: one file per device id holding its loopback port.
#include "p2p_core.h"
#include "p2p_controls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace kvo::p2p {

// ---------------------------------------------------------------- registry

std::string registryDir() {
    if (const char *d = getenv("KVO_P2P_DIR"); d && *d) return d;
    // The runtime folder is the user's own and not readable by others: no other user can
    // plant entries or links there.
    if (const char *r = getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/kvo-p2p";
    const char *t = getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/kvo-p2p-" + std::to_string(getuid());
}

// Logs a refused folder once per folder and reason: lookups poll it.
static void refuse(const std::string &dir, const std::string &why) {
    static std::mutex mu;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> l(mu);
    if (!told.insert(dir + '\n' + why).second) return;
    fprintf(stderr, "p2p: registry folder %s refused: %s\n", dir.c_str(), why.c_str());
}

// Opens the registry folder (made 0700 when missing) if it can be trusted: a folder, not
// a link, the user's own, and writable by nobody else. Another user who could write there
// could point a client at a port of theirs or plant links. -1 when refused.
static int openRegistry() {
    const std::string dir = registryDir();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(dir, std::string("cannot create it: ") + strerror(errno));
        return -1;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refuse(dir, errno == ENOTDIR || errno == ELOOP ? "not a folder (or a link)" : strerror(errno));
        return -1;
    }
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0) why = strerror(errno);
    else if (st.st_uid != geteuid())
        why = "owned by uid " + std::to_string(st.st_uid) + ", not by " + std::to_string(geteuid());
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        why = std::string("writable by others (mode ") + mode + ")";
    }
    if (!why.empty()) {
        ::close(fd);
        refuse(dir, why);
        return -1;
    }
    return fd;
}

static bool safeId(const std::string &id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return id[0] != '.';
}

bool registryPublish(const std::string &id, int port) {
    if (!safeId(id)) return false;
    const int dfd = openRegistry();
    if (dfd < 0) return false;
    // A fresh temporary, never one found in place: whatever sits at the name (a link
    // included) is neither followed nor written through.
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fd = -1;
    for (int tries = 0; tries < 16 && fd < 0; ++tries) {
        tmp = "." + id + "." + std::to_string(getpid()) + (tries ? "." + std::to_string(serial++) : "") + ".tmp";
        fd = openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        fprintf(stderr, "p2p: cannot publish %s: %s\n", id.c_str(), strerror(errno));
        ::close(dfd);
        return false;
    }
    const std::string line = std::to_string(port) + "\n";
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    ok = (::close(fd) == 0) && ok;
    // rename makes the entry appear whole or not at all
    if (!ok || renameat(dfd, tmp.c_str(), dfd, id.c_str()) != 0) {
        unlinkat(dfd, tmp.c_str(), 0);
        ::close(dfd);
        return false;
    }
    ::close(dfd);
    return true;
}

static int lookupIn(int dfd, const std::string &id) {
    int fd = openat(dfd, id.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[16] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    char *end = nullptr;
    long port = strtol(buf, &end, 10);
    if (end == buf || port <= 0 || port > 65535) return -1;
    return int(port);
}

int registryLookup(const std::string &id) {
    if (!safeId(id)) return -1;
    const int dfd = openRegistry();
    if (dfd < 0) return -1;
    int port = lookupIn(dfd, id);
    ::close(dfd);
    return port;
}

void registryRemove(const std::string &id, int port) {
    if (!safeId(id)) return;
    const int dfd = openRegistry();
    if (dfd < 0) return;
    if (lookupIn(dfd, id) == port) unlinkat(dfd, id.c_str(), 0);
    ::close(dfd);
}

}  // namespace kvo::p2p

extern "C" const char *kvo_p2p_registry_dir(void) {
    thread_local std::string dir;
    dir = kvo::p2p::registryDir();
    return dir.c_str();
}
