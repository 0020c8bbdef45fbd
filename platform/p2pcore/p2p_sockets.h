// Socket helper the session and the dial/listen parts share.
#pragma once

#include <fcntl.h>

namespace kvo::p2p {

inline void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace kvo::p2p
