// Clock and cancel token shared by the two stand-ins.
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

// Supplies a steady-clock millisecond count, used for deadlines, and an eventfd-backed cancel
// token whose flag records that it fired and whose descriptor wakes a thread blocked in poll.
uint64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------- Canceller

Canceller::Canceller() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Canceller::~Canceller() {
    if (fd_ >= 0) ::close(fd_);
}
void Canceller::fire() {
    // The flag is set before the write, so a thread that poll wakes through the descriptor already
    // finds fired() true.
    fired_ = true;
    uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}
void Canceller::reset() {
    uint64_t v;
    (void)!::read(fd_, &v, sizeof v);
    fired_ = false;
}

}  // namespace kvo::p2p
