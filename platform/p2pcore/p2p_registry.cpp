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

namespace kvo::p2p {

// ---------------------------------------------------------------- registry

std::string registryDir() {
    if (const char *d = getenv("KVO_P2P_DIR"); d && *d) return d;
    if (const char *t = getenv("TMPDIR"); t && *t) return std::string(t) + "/kvo-p2p";
    return "/tmp/kvo-p2p-" + std::to_string(getuid());
}

static bool safeId(const std::string &id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return id[0] != '.';
}

bool registryPublish(const std::string &id, int port) {
    if (!safeId(id)) return false;
    std::string dir = registryDir();
    mkdir(dir.c_str(), 0700);
    std::string tmp = dir + "/." + id + "." + std::to_string(getpid()) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) return false;
    fprintf(f, "%d\n", port);
    bool ok = fflush(f) == 0;
    ok = (fclose(f) == 0) && ok;
    // rename makes the entry appear whole or not at all
    if (!ok || rename(tmp.c_str(), (dir + "/" + id).c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

int registryLookup(const std::string &id) {
    if (!safeId(id)) return -1;
    FILE *f = fopen((registryDir() + "/" + id).c_str(), "r");
    if (!f) return -1;
    int port = -1;
    if (fscanf(f, "%d", &port) != 1 || port <= 0 || port > 65535) port = -1;
    fclose(f);
    return port;
}

void registryRemove(const std::string &id, int port) {
    if (registryLookup(id) == port) unlink((registryDir() + "/" + id).c_str());
}

}  // namespace kvo::p2p
