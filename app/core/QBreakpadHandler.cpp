#include "core/QBreakpadHandler.h"

#include "core/AppPaths.h"

#include "core/CrashStack.h"
#include "core/minidump_writer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the signal handler reads. Plain storage filled before any crash: the
// handler must not allocate, lock or call into Qt.
struct CrashState
{
    std::atomic<bool> armed{false};
    std::atomic<int> writerTid{0};
    std::atomic<int> logFd{-1};
    std::atomic<long> utcOffset{0};    // seconds east of UTC, for the log time stamp
    char folder[PATH_MAX] = {};
    char id[64] = {};
    char file[PATH_MAX + 80] = {};
    char line[2 * PATH_MAX + 256] = {};
    char details[64 * 1024] = {};
    char modulePath[PATH_MAX] = {};
    char symbolizer[PATH_MAX] = {};   // addr2line, when installed
};

CrashState state;
std::terminate_handler previousTerminate = nullptr;

pid_t currentTid() { return pid_t(syscall(SYS_gettid)); }

// A tiny appender for the crash-time line; no snprintf (not async-signal-safe).
struct Line
{
    char *buf;
    size_t cap;
    size_t len = 0;

    void add(const char *s)
    {
        while (*s && len + 1 < cap)
            buf[len++] = *s++;
    }
    void number(long v, int width)
    {
        char digits[24];
        int n = 0;
        unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            add("-");
        for (int i = n; i < width; ++i)
            add("0");
        while (n > 0 && len + 1 < cap)
            buf[len++] = digits[--n];
    }
    void hex(uint64_t v)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        add("0x");
        while (n > 0 && len + 1 < cap)
            buf[len++] = digits[--n];
    }
    void text(const char *s, size_t n)
    {
        for (size_t i = 0; i < n && len + 1 < cap; ++i)
            buf[len++] = s[i];
    }
};

// Local time "yyyy-MM-dd hh:mm:ss.zzz" from the clock and the offset taken at start-up
// (localtime_r may take a lock, so the calendar is computed here).
void addTimestamp(Line &line)
{
    struct timespec ts = {0, 0};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = (long long)ts.tv_sec + state.utcOffset.load();
    long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long rem = secs - days * 86400;
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2);
    line.number(long(year), 4);
    line.add("-");
    line.number(long(month), 2);
    line.add("-");
    line.number(long(day), 2);
    line.add(" ");
    line.number(long(rem / 3600), 2);
    line.add(":");
    line.number(long(rem / 60 % 60), 2);
    line.add(":");
    line.number(long(rem % 60), 2);
    line.add(".");
    line.number(long(ts.tv_nsec / 1000000), 3);
}

void startLogLine(Line &line, int fd)
{
    if (fd < 0)
        return;
    line.add("[DEBUG]<");
    addTimestamp(line);
    line.add(" T:");
    line.number(long(currentTid()), 5);
    line.add("> :");
}

// A child process of this one (the raw system call: glibc's fork takes the allocator's
// locks, which a heap corruption may have left held) that is waited for at most `ms`
// and then killed. Returns 0 in the child.
pid_t startChild() { return pid_t(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }

bool awaitChild(pid_t child, long ms)
{
    for (long waited = 0; waited < ms; waited += 10) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return true;
        struct timespec t = {0, 10 * 1000000};
        nanosleep(&t, nullptr);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return false;
}

#if defined(__x86_64__)
uint64_t faultingPc(const void *ucontext)
{
    return uint64_t(static_cast<const ucontext_t *>(ucontext)->uc_mcontext.gregs[REG_RIP]);
}
#else
uint64_t faultingPc(const void *) { return 0; }
#endif

// In the child: this thread's frames from the faulting instruction on, one line each
// ("#n address module+offset"), each followed by addr2line's "function at file:line"
// from the module's debug information when the tool is there.
void writeBacktrace(int fd, const void *ucontext)
{
    void *frames[48];
    const int n = backtrace(frames, 48);
    const uint64_t pc = faultingPc(ucontext);
    int first = 0;
    for (int i = 0; i < n; ++i) {
        if (uint64_t(frames[i]) == pc) {
            first = i;
            break;
        }
    }
    for (int i = first, k = 0; i < n; ++i, ++k) {
        const uint64_t address = uint64_t(frames[i]);
        // A recursion shows once, with how often it repeats.
        int repeats = 0;
        while (i + 1 < n && frames[i + 1] == frames[i]) {
            ++i;
            ++repeats;
        }
        if (repeats > 0 && i > first) {
            Line line{state.details, sizeof state.details};
            line.add("    (the next frame ");
            line.number(repeats + 1, 0);
            line.add(" times)\n");
            crashdump::writeFully(fd, line.buf, line.len);
        }
        // A return address points past its call; the call's line is the one before.
        const uint64_t lookup = i == first ? address : address - 1;
        Line line{state.details, sizeof state.details};
        line.add("    #");
        line.number(k, 0);
        line.add(" ");
        line.hex(address);
        const char *path = nullptr;
        size_t pathLen = 0;
        uint64_t base = 0;
        const bool known = crashdump::moduleOf(lookup, &path, &pathLen, &base);
        if (known) {
            size_t name = pathLen;
            while (name > 0 && path[name - 1] != '/')
                --name;
            line.add(" ");
            line.text(path + name, pathLen - name);
            line.add("+");
            line.hex(lookup - base);
        }
        const bool symbolize = known && state.symbolizer[0] && path[0] == '/' && pathLen < sizeof state.modulePath;
        line.add(symbolize ? " " : "\n");
        crashdump::writeFully(fd, line.buf, line.len);
        if (!symbolize)
            continue;
        memcpy(state.modulePath, path, pathLen);
        state.modulePath[pathLen] = '\0';
        char offset[24];
        Line o{offset, sizeof offset};
        o.hex(lookup - base);
        offset[o.len] = '\0';
        const pid_t tool = startChild();
        if (tool == 0) {
            ::dup2(fd, STDOUT_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, STDERR_FILENO);
            const char *argv[] = {"addr2line", "-C", "-f", "-i", "-p", "-e", state.modulePath, offset, nullptr};
            const char *envp[] = {nullptr};
            ::execve(state.symbolizer, const_cast<char **>(argv), const_cast<char **>(envp));
            syscall(SYS_exit_group, 127);
        }
        if (tool < 0 || !awaitChild(tool, 10000))
            crashdump::writeFully(fd, "?\n", 2);
    }
}

// After the dump: the log names the faulting thread and every other one, and shows the
// faulting thread's frames, so that a report points at the threads to look at.
void logCrashDetails(int signo, const void *ucontext)
{
    const int fd = state.logFd.load() >= 0 ? state.logFd.load() : STDERR_FILENO;
    Line line{state.details, sizeof state.details};
    startLogLine(line, state.logFd.load());
    const char *name = nullptr;
    size_t nameLen = 0;
    line.add("crash: signal ");
    line.number(signo, 0);
    line.add(" on thread ");
    line.number(long(currentTid()), 0);
    const size_t threads = crashdump::dumpedThreadCount();
    if (threads > 0 && crashdump::dumpedThread(0, &name, &nameLen)) {
        line.add(" \"");
        line.text(name, nameLen);
        line.add("\"");
    }
    line.add("; ");
    line.number(long(threads), 0);
    line.add(" threads:");
    for (size_t i = 0; i < threads; ++i) {
        const int tid = crashdump::dumpedThread(i, &name, &nameLen);
        line.add(" ");
        line.number(tid, 0);
        line.add(" \"");
        line.text(name, nameLen);
        line.add("\"");
    }
    line.add("\n    backtrace of the faulting thread:\n");
    crashdump::writeFully(fd, line.buf, line.len);
    // The frames come from a copy of this process: an unwinder that meets a damaged
    // stack or a lock held by a stopped thread hangs or dies there, not here.
    const pid_t child = startChild();
    if (child == 0) {
        writeBacktrace(fd, ucontext);
        syscall(SYS_exit_group, 0);
    }
    if (child < 0 || !awaitChild(child, 60000))
        crashdump::writeFully(fd, "    (no backtrace)\n", 19);
    if (state.logFd.load() >= 0)
        crashdump::writeFully(fd, "\n", 1);
}

void restoreDefault(int signo)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    sigaction(signo, &sa, nullptr);
}

// Default action back, then the same signal again for this thread: it stays blocked
// until the handler returns and then ends the process as it would have without us.
void dieOf(int signo)
{
    restoreDefault(signo);
    syscall(SYS_tgkill, getpid(), currentTid(), signo);
}

void onCrashSignal(int signo, siginfo_t *info, void *ucontext)
{
    const int tid = int(currentTid());
    int expected = 0;
    if (!state.writerTid.compare_exchange_strong(expected, tid)) {
        if (expected == tid) {
            // A fault inside the dump writer itself: give up on the dump.
            dieOf(signo);
            return;
        }
        // Another thread is writing the dump and will end the process; wait for that.
        for (;;) {
            struct timespec pauseFor = {1, 0};
            nanosleep(&pauseFor, nullptr);
        }
    }

    if (state.armed.load()) {
        bool ok = false;
        int fd = ::open(state.file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ok = crashdump::writeMinidump(fd, signo, info, ucontext);
            if (::close(fd) != 0)
                ok = false;
            if (!ok)
                ::unlink(state.file);   // a half-written dump only misleads
        }
        QBreakpadHandler::dumpCallback(state.folder, state.id, nullptr, ok);
        if (ok)
            logCrashDetails(signo, ucontext);
    }
    dieOf(signo);
}

// std::terminate ends in abort() and so in the SIGABRT handler; keep the runtime's own
// handler first for its "terminate called after ..." message.
[[noreturn]] void onTerminate()
{
    if (previousTerminate)
        previousTerminate();
    abort();
}

[[gnu::used]] CrashStack *g_mainThreadCrashStack = nullptr;

void installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The main thread's stack stays for the life of the process: a crash during exit
    // still finds it. Other threads bring their own (CrashStack). Held by a global so
    // the leak checker sees it as reachable, not lost.
    g_mainThreadCrashStack = new CrashStack;
    for (int signo : kCrashSignals) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        sa.sa_sigaction = onCrashSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(signo, &sa, nullptr);
    }
    previousTerminate = std::set_terminate(onTerminate);
}

void copyText(char *dst, size_t cap, const QByteArray &src)
{
    size_t n = size_t(src.size()) < cap - 1 ? size_t(src.size()) : cap - 1;
    memcpy(dst, src.constData(), n);
    dst[n] = '\0';
}

void setLogFd(int fd)
{
    int old = state.logFd.exchange(fd);
    if (old >= 0)
        ::close(old);
}

// The crash-dump code is the one place whose debug lines are meant to reach the log,
// so it does not go through the qDebug macro that the build may switch off.
void crashDebug(const char *format, const QString &arg)
{
    QMessageLogger().debug(format, QFile::encodeName(arg).constData());
}

} // namespace

struct QBreakpadHandler::Private
{
    QString dumpFolder;
};

QBreakpadHandler *QBreakpadHandler::instance()
{
    static std::unique_ptr<QBreakpadHandler> owner(new QBreakpadHandler);
    return owner.get();
}

QBreakpadHandler::QBreakpadHandler() : d(new Private) {}

// The signal handlers stay in force after this object is gone: a crash during the
// process's own exit still leaves a dump.
QBreakpadHandler::~QBreakpadHandler() { delete d; }

void QBreakpadHandler::setDumpPath(const QString &path)
{
    QString folder = path;
    if (QDir::isRelativePath(folder))
        folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/" + folder);
    QDir().mkpath(folder);
    makePrivate(folder);
    if (!QFileInfo(folder).isDir()) {
        crashDebug("Failed to set dump path which not exists: %s", folder);
        return;
    }
    if (!crashdump::prepareMinidumpWriter()) {
        crashDebug("Failed to reserve memory for crash dumps in %s", folder);
        return;
    }
    d->dumpFolder = folder;

    // The name is chosen now: the crash context cannot make one.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    state.armed = false;
    copyText(state.folder, sizeof state.folder, QFile::encodeName(folder));
    copyText(state.id, sizeof state.id, id.toLatin1());
    copyText(state.file, sizeof state.file, QFile::encodeName(folder + "/" + id + ".dmp"));
    state.utcOffset = QDateTime::currentDateTime().offsetFromUtc();
    copyText(state.symbolizer, sizeof state.symbolizer,
             QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("addr2line"))));
    // The unwinder loads its library at the first call: not in a crash.
    void *frames[4];
    backtrace(frames, 4);
    state.armed = true;
    installHandlers();
    qInfo("crash dumps go to %s", qUtf8Printable(folder));
}

QString QBreakpadHandler::dumpPath() const { return d->dumpFolder; }

QString QBreakpadHandler::nextDumpFile() const
{
    return state.armed ? QFile::decodeName(state.file) : QString();
}

void QBreakpadHandler::setLogFilePath(const QString &path)
{
    if (path.isEmpty()) {
        setLogFd(-1);
        return;
    }
    setLogFd(::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

void QBreakpadHandler::setLogDescriptor(int fd)
{
    setLogFd(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
}

bool QBreakpadHandler::dumpCallback(const char *dumpFolder, const char *dumpId, void *context,
                                    bool succeeded)
{
    (void)context;
    Line line{state.line, sizeof state.line};
    const int fd = state.logFd.load();
    // Same shape as every other log line; the message ends in its own line break.
    if (fd >= 0) {
        line.add("[DEBUG]<");
        addTimestamp(line);
        line.add(" T:");
        line.number(long(currentTid()), 5);
        line.add("> :");
    }
    line.add(succeeded ? "Succeed to write minidump" : "Failed to write minidump");
    line.add(", dump path: ");
    line.add(dumpFolder ? dumpFolder : "");
    line.add("/");
    line.add(dumpId ? dumpId : "");
    line.add("\n");
    if (fd >= 0)
        line.add("\n");
    crashdump::writeFully(fd >= 0 ? fd : STDERR_FILENO, line.buf, line.len);
    return succeeded;
}
