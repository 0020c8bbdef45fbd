#include "core/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kQuitSignals[] = {SIGTERM, SIGINT};

// [0] written by the handler, [1] read on the GUI thread. Plain ints: the handler
// reads only these.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_arrived = 0;

extern "C" void onQuitSignal(int signo)
{
    const int saved = errno;
    g_arrived = 1;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // A full buffer drops the byte: signals already waiting there say the same.
    ssize_t written = ::write(g_pipe[0], &byte, 1);
    (void)written;
    errno = saved;
}

void setDefaultActions()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int signo : kQuitSignals)
        ::sigaction(signo, &sa, nullptr);
}

} // namespace

bool quitSignalArrived()
{
    return g_arrived != 0;
}

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (g_pipe[0] >= 0) {
        qWarning("quit signals are already handled");
        return;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qWarning("quit signals not handled: socketpair failed, %s", std::strerror(errno));
        return;
    }
    // The handler must never block.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];

    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls go on; the quit happens on the GUI thread.
    sa.sa_flags = SA_RESTART;
    for (int signo : kQuitSignals) {
        if (::sigaction(signo, &sa, nullptr) != 0)
            qWarning("quit signal %d not handled: %s", signo, std::strerror(errno));
    }
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    setDefaultActions();
    delete m_notifier;
    m_notifier = nullptr;
    // A handler still running on another thread then writes to no descriptor at all.
    const int writeEnd = g_pipe[0];
    const int readEnd = g_pipe[1];
    g_pipe[0] = g_pipe[1] = -1;
    ::close(writeEnd);
    ::close(readEnd);
}

bool QuitSignals::quitRequested()
{
    if (m_signal == 0 && m_notifier && quitSignalArrived())
        readSignals();
    return m_signal != 0;
}

void QuitSignals::readSignals()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(g_pipe[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const int signo = bytes[i];
            qInfo("signal %d (%s) received: quit", signo, strsignal(signo));
            if (m_signal == 0)
                m_signal = signo;
            emit quitRequestedBy(signo);
        }
    }
}
