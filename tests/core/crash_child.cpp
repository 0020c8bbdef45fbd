// Test helper: arms the crash handler, then crashes the way its first argument says.
// Usage: kvo_crash_child <how> <dump folder> <log: path|fd|none>
#include "core/CrashStack.h"
#include "core/QBreakpadHandler.h"
#include "p2p_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// The session library's own thread start (its porting layer).
bool vask_thread_start(std::thread &t, const char *name, std::function<void()> body);

namespace {

volatile int zero = 0;
volatile int seven = 7;

// A page that may not be touched: a real fault that no sanitizer reports first.
volatile int *forbiddenPage()
{
    void *p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int *>(p);
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = char(depth);
    return recurse(depth + 1) + pad[0];
}

// A stand-in session whose I/O thread overflows its stack on the first message.
struct Overflowing : kvo::p2p::Handler
{
    void onMessage(const kvo::p2p::Header &, kvo::p2p::Bytes &&) override { printf("%d\n", recurse(0)); }
    void onClosed(int) override {}
};

void overflowOnSessionThread()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return;
    static Overflowing handler;
    auto *session = new kvo::p2p::Session(sv[0], "KVOCRASH", false, 60000);
    session->start(&handler);
    kvo::p2p::Header h{0, kvo::p2p::T_FRONT, 0, 0, 0, 0};
    if (write(sv[1], &h, sizeof h) == ssize_t(sizeof h))
        sleep(30);
}

// Threads that wait while another one crashes; the last blocks every signal, so the
// dump cannot ask it for its registers.
std::atomic<int> sleepersUp{0};

__attribute__((noinline)) void sleepInSleeper()
{
    for (;;)
        sleep(60);
}

void startSleepers()
{
    for (int i = 1; i <= 3; ++i) {
        std::thread([i] {
            const std::string name = "sleeper-" + std::to_string(i);
            pthread_setname_np(pthread_self(), name.c_str());
            if (i == 3) {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            printf("sleeper:%s:%ld\n", name.c_str(), long(syscall(SYS_gettid)));
            fflush(stdout);
            ++sleepersUp;
            sleepInSleeper();
        }).detach();
    }
    while (sleepersUp < 3)
        usleep(1000);
    // Each has reached its sleep (or is about to: the dump waits for an answer).
    usleep(100000);
}

// The sanitizer build would report these crashes itself instead of letting them happen.
__attribute__((noinline, no_sanitize("undefined"))) void crash(const char *how)
{
    if (!strcmp(how, "segv")) {
        *forbiddenPage() = 1;
    } else if (!strcmp(how, "abort")) {
        abort();
    } else if (!strcmp(how, "terminate")) {
        throw std::runtime_error("nobody catches this");
    } else if (!strcmp(how, "fpe")) {
        printf("%d\n", seven / zero);
    } else if (!strcmp(how, "ill")) {
        __builtin_trap();
    } else if (!strcmp(how, "bus")) {
        // Touching a mapped page past the end of its file raises SIGBUS.
        FILE *f = tmpfile();
        void *p = f ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(f), 0) : MAP_FAILED;
        if (p != MAP_FAILED)
            printf("%d\n", *static_cast<volatile char *>(p));
    } else if (!strcmp(how, "overflow")) {
        printf("%d\n", recurse(0));
    } else if (!strcmp(how, "overflow-qthread")) {
        QThread *t = QThread::create([] { printf("%d\n", recurse(0)); });
        CrashStack::attach(t);
        t->start();
        t->wait();
    } else if (!strcmp(how, "overflow-pool")) {
        QThreadPool::globalInstance()->start([] {
            CrashStack::forThisThread();
            printf("%d\n", recurse(0));
        });
        QThreadPool::globalInstance()->waitForDone();
    } else if (!strcmp(how, "overflow-vask")) {
        std::thread t;
        if (vask_thread_start(t, "crash", [] { printf("%d\n", recurse(0)); }))
            t.join();
    } else if (!strcmp(how, "overflow-p2p")) {
        overflowOnSessionThread();
    } else if (!strcmp(how, "sleepers")) {
        startSleepers();
        *forbiddenPage() = 3;
    } else if (!strcmp(how, "thread")) {
        std::thread([] { *forbiddenPage() = 2; }).join();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    // No core files from the deliberate crashes.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);

    QCoreApplication app(argc, argv);
    const QByteArray log = argv[3];
    if (log == "path") {
        QBreakpadHandler::instance()->setLogFilePath("log.txt");
    } else if (log == "fd") {
        // The way the log owner hands over its open stream.
        FILE *stream = fopen("log.txt", "a+");
        QBreakpadHandler::instance()->setLogDescriptor(stream ? fileno(stream) : -1);
    }
    QBreakpadHandler::instance()->setDumpPath(QString::fromLocal8Bit(argv[2]));
    printf("armed:%s\n", qPrintable(QBreakpadHandler::instance()->nextDumpFile()));
    printf("tid:%ld\n", long(syscall(SYS_gettid)));
    fflush(stdout);
    if (!strcmp(argv[1], "gone")) {
        // The folder disappears after start-up: the dump cannot be written.
        QDir(QBreakpadHandler::instance()->dumpPath()).removeRecursively();
        crash("segv");
    }
    crash(argv[1]);
    printf("survived\n");
    return 0;
}
