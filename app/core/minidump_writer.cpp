#include "core/minidump_writer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fcntl.h>
#include <elf.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace crashdump {
namespace {

// Sizes of what is reserved ahead of a crash. A Qt program maps a few hundred regions;
// 1 MiB of /proc/self/maps text and 2048 modules leave a wide margin.
constexpr size_t kMapsCapacity = 1u << 20;
constexpr size_t kMaxModules = 2048;
constexpr size_t kOutCapacity = 64 * 1024;
constexpr size_t kMaxStackCopy = 64 * 1024;
constexpr size_t kRedZone = 128;   // below the stack pointer, still in use on x86-64
constexpr size_t kContextAmd64Size = 1232;
constexpr size_t kMaxCsdChars = 256;
constexpr size_t kMaxBuildId = 64;
constexpr size_t kNotesCapacity = 4096;
constexpr uint32_t kCodeViewSignature = 0x53445352;   // "RSDS"
// A busy program runs some seventy threads; a dump keeps up to this many.
constexpr size_t kMaxThreads = 512;
constexpr size_t kTaskListCapacity = 64 * 1024;
// How long the other threads get to hand over their registers, all together.
constexpr long kCaptureWaitMs = 1000;
constexpr int kNameCapacity = 20;

// One thread of the dump: its registers (its own when it answered the capture signal,
// else the stack and instruction pointer the kernel shows for a thread in a system
// call), its stack copy and its name.
struct ThreadSlot
{
    int tid;
    int captured;          // set by the thread itself, read with acquire
    ucontext_t uc;
    struct _libc_fpstate fp;
    bool haveRegisters;    // a full context, or only sp and pc
    uint64_t sp;
    uint64_t pc;
    char name[kNameCapacity];
    size_t nameLen;
    size_t nameChars;
    uint64_t stackStart;
    uint64_t stackLen;
    uint32_t stackRva;
    uint32_t contextRva;
    uint32_t nameRva;
};

struct Mapping
{
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    bool readable = false;
    bool executable = false;
    const char *path = nullptr;   // points into the maps buffer, not terminated
    size_t pathLen = 0;
};

struct Module
{
    uint64_t base;
    uint64_t end;
    const char *path;
    size_t pathLen;
    size_t nameChars;   // UTF-16 units of the name
    uint32_t nameRva;
    uint8_t buildId[kMaxBuildId];
    size_t buildIdLen;
    uint32_t debugRva;   // the debug record: build id and file name
    uint32_t debugSize;
};

struct Prepared
{
    bool ready = false;
    char *maps = nullptr;
    Module *modules = nullptr;
    uint8_t *out = nullptr;
    uint8_t *notes = nullptr;
    ThreadSlot *threads = nullptr;
    char *taskList = nullptr;
    size_t threadCount = 0;
    size_t moduleCount = 0;
    int captureSignal = 0;

    uint16_t arch = kArchUnknown;
    uint16_t cpuLevel = 0;
    uint16_t cpuRevision = 0;
    uint8_t cpuCount = 0;
    uint32_t osMajor = 0, osMinor = 0, osBuild = 0;
    uint32_t cpuVendor[3] = {0, 0, 0};
    uint32_t cpuVersion = 0, cpuFeatures = 0, cpuAmdFeatures = 0;
    uint16_t csd[kMaxCsdChars];
    size_t csdChars = 0;
};

Prepared g;

// --- output -------------------------------------------------------------------------

// Buffered sequential writer over a descriptor; remembers the first failure.
struct Out
{
    int fd;
    size_t used = 0;
    uint64_t pos = 0;   // file offset of the next byte
    bool failed = false;

    void flush()
    {
        if (used && !failed && !writeFully(fd, g.out, used))
            failed = true;
        used = 0;
    }
    void bytes(const void *data, size_t len)
    {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        while (len > 0) {
            if (used == kOutCapacity)
                flush();
            size_t n = kOutCapacity - used < len ? kOutCapacity - used : len;
            memcpy(g.out + used, p, n);
            used += n;
            pos += n;
            p += n;
            len -= n;
        }
    }
    void zeros(size_t len)
    {
        static const uint8_t z[64] = {};
        while (len > 0) {
            size_t n = len < sizeof z ? len : sizeof z;
            bytes(z, n);
            len -= n;
        }
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v)
    {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void location(uint32_t size, uint32_t rva)
    {
        u32(size);
        u32(rva);
    }
    // Process memory straight to the file: write(2) reports EFAULT for an unreadable
    // page instead of faulting, and whatever could not be copied becomes zeros.
    void memory(uint64_t address, size_t len)
    {
        flush();
        const char *p = reinterpret_cast<const char *>(address);
        size_t left = len;
        while (left > 0 && !failed) {
            // The raw system call: a write() wrapped by a memory checker would inspect
            // the stack copy itself and object to its red zones.
            ssize_t n = ::syscall(SYS_write, fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= size_t(n);
        }
        pos += len - left;
        zeros(left);
    }
    // Pads with zeros up to `rva`, which must not lie behind the current position.
    void seekTo(uint32_t rva)
    {
        if (pos > rva)
            failed = true;
        else
            zeros(size_t(rva - pos));
    }
};

uint32_t align8(uint64_t v) { return uint32_t((v + 7) & ~uint64_t(7)); }

// --- /proc/self/maps ----------------------------------------------------------------

// Up to `cap` bytes of a file into `buf`; how many, 0 when it cannot be read.
size_t readFile(const char *path, char *buf, size_t cap)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t len = 0;
    while (len < cap) {
        ssize_t n = ::read(fd, buf + len, cap - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += size_t(n);
    }
    ::close(fd);
    return len;
}

size_t readMaps()
{
    size_t len = readFile("/proc/self/maps", g.maps, kMapsCapacity);
    // A full buffer may end inside a line: keep whole lines only.
    if (len == kMapsCapacity) {
        while (len > 0 && g.maps[len - 1] != '\n')
            --len;
    }
    return len;
}

bool parseHex(const char *&p, const char *end, uint64_t &v)
{
    v = 0;
    const char *start = p;
    while (p < end) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        v = v * 16 + uint64_t(d);
        ++p;
    }
    return p != start;
}

void skipField(const char *&p, const char *end)
{
    while (p < end && *p != ' ')
        ++p;
    while (p < end && *p == ' ')
        ++p;
}

// One line: "start-end perms offset dev inode   path".
bool parseMapping(const char *line, const char *end, Mapping &m)
{
    const char *p = line;
    if (!parseHex(p, end, m.start) || p >= end || *p++ != '-' || !parseHex(p, end, m.end))
        return false;
    while (p < end && *p == ' ')
        ++p;
    if (end - p < 4)
        return false;
    m.readable = p[0] == 'r';
    m.executable = p[2] == 'x';
    skipField(p, end);
    if (!parseHex(p, end, m.offset))
        return false;
    while (p < end && *p == ' ')
        ++p;
    skipField(p, end);   // device
    skipField(p, end);   // inode
    m.path = p;
    m.pathLen = size_t(end - p);
    return true;
}

template <typename F>
void forEachMapping(size_t mapsLen, F f)
{
    const char *p = g.maps;
    const char *end = g.maps + mapsLen;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!eol)
            eol = end;
        Mapping m;
        if (parseMapping(p, eol, m))
            f(m);
        p = eol + 1;
    }
}

bool samePath(const Mapping &m, const Module &mod)
{
    return m.pathLen == mod.pathLen && memcmp(m.path, mod.path, m.pathLen) == 0;
}

// Consecutive mappings of one file, starting at file offset 0, form one module; only
// files with executable code count (the vdso included).
size_t collectModules(size_t mapsLen)
{
    size_t count = 0;
    bool open = false;
    bool openExecutable = false;
    forEachMapping(mapsLen, [&](const Mapping &m) {
        bool named = m.pathLen > 0 && (m.path[0] == '/' || (m.pathLen == 6 && memcmp(m.path, "[vdso]", 6) == 0));
        if (open && named && samePath(m, g.modules[count])) {
            g.modules[count].end = m.end;
            openExecutable = openExecutable || m.executable;
            return;
        }
        if (open && openExecutable)
            ++count;
        open = false;
        if (named && m.offset == 0 && count < kMaxModules) {
            Module &mod = g.modules[count];
            mod.base = m.start;
            mod.end = m.end;
            mod.path = m.path;
            mod.pathLen = m.pathLen;
            mod.buildIdLen = 0;
            open = true;
            openExecutable = m.executable;
        }
    });
    if (open && openExecutable)
        ++count;
    return count;
}

// The readable mapping that holds `address`: [start, end).
bool findMapping(size_t mapsLen, uint64_t address, uint64_t &start, uint64_t &end)
{
    bool found = false;
    forEachMapping(mapsLen, [&](const Mapping &m) {
        if (!found && m.readable && address >= m.start && address < m.end) {
            start = m.start;
            end = m.end;
            found = true;
        }
    });
    return found;
}

// --- build ids ----------------------------------------------------------------------

// Copies process memory without the risk of a fault: an unmapped or unreadable
// address makes the call fail instead.
bool readMemory(uint64_t address, void *to, size_t len)
{
    struct iovec local = {to, len};
    struct iovec remote = {reinterpret_cast<void *>(address), len};
    return ::syscall(SYS_process_vm_readv, getpid(), &local, 1ul, &remote, 1ul, 0ul) == ssize_t(len);
}

// The GNU build id from the module's notes in memory, so symbols can be matched to the
// exact binary later.
void findBuildId(Module &m)
{
    Elf64_Ehdr eh;
    if (!readMemory(m.base, &eh, sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0
        || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr)
        || eh.e_phnum > 128)
        return;
    static Elf64_Phdr ph[128];   // one writer at a time; keeps the signal stack small
    if (!readMemory(m.base + eh.e_phoff, ph, eh.e_phnum * sizeof(Elf64_Phdr)))
        return;
    // The load address of file offset 0 is the module's base.
    uint64_t bias = m.base;
    for (int i = 0; i < eh.e_phnum; ++i) {
        if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) {
            bias = m.base - ph[i].p_vaddr;
            break;
        }
    }
    for (int i = 0; i < eh.e_phnum; ++i) {
        if (ph[i].p_type != PT_NOTE)
            continue;
        size_t len = ph[i].p_filesz < kNotesCapacity ? size_t(ph[i].p_filesz) : kNotesCapacity;
        if (!readMemory(bias + ph[i].p_vaddr, g.notes, len))
            continue;
        size_t at = 0;
        while (at + sizeof(Elf64_Nhdr) <= len) {
            Elf64_Nhdr nh;
            memcpy(&nh, g.notes + at, sizeof nh);
            size_t name = at + sizeof nh;
            size_t desc = name + ((nh.n_namesz + 3) & ~3u);
            size_t next = desc + ((nh.n_descsz + 3) & ~3u);
            if (next > len || next <= at)
                break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4
                && memcmp(g.notes + name, "GNU", 4) == 0 && nh.n_descsz > 0) {
                m.buildIdLen = nh.n_descsz < kMaxBuildId ? nh.n_descsz : kMaxBuildId;
                memcpy(m.buildId, g.notes + desc, m.buildIdLen);
                return;
            }
            at = next;
        }
    }
}

size_t baseNameStart(const Module &m)
{
    size_t start = m.pathLen;
    while (start > 0 && m.path[start - 1] != '/')
        --start;
    return start;
}

// --- text ---------------------------------------------------------------------------

// Walks UTF-8 and hands out UTF-16 units; malformed bytes become U+FFFD.
template <typename F>
size_t utf8ToUtf16(const char *s, size_t len, F emit)
{
    size_t units = 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
    const uint8_t *end = p + len;
    while (p < end) {
        uint32_t c = *p++;
        int extra = c >= 0xf0 && c < 0xf8 ? 3 : c >= 0xe0 ? (c < 0xf0 ? 2 : -1) : c >= 0xc0 ? 1 : c >= 0x80 ? -1 : 0;
        if (extra < 0 || end - p < extra) {
            c = 0xfffd;
            extra = 0;
        } else if (extra > 0) {
            c &= 0x3fu >> extra;
            for (int i = 0; i < extra; ++i) {
                if ((p[i] & 0xc0) != 0x80) {
                    c = 0xfffd;
                    extra = 0;
                    break;
                }
                c = (c << 6) | (p[i] & 0x3f);
            }
            p += extra;
        }
        if (c > 0xffff) {
            c -= 0x10000;
            emit(uint16_t(0xd800 + (c >> 10)));
            emit(uint16_t(0xdc00 + (c & 0x3ff)));
            units += 2;
        } else {
            emit(uint16_t(c));
            ++units;
        }
    }
    return units;
}

size_t stringSize(size_t units) { return 4 + 2 * units + 2; }

// A length-prefixed, zero-terminated UTF-16 string.
void putString(Out &out, const char *s, size_t len, size_t units)
{
    out.u32(uint32_t(2 * units));
    utf8ToUtf16(s, len, [&](uint16_t u) { out.u16(u); });
    out.u16(0);
}

uint32_t parseNumber(const char *&p)
{
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + uint32_t(*p++ - '0');
    return v;
}

// --- register context ---------------------------------------------------------------

#if defined(__x86_64__)
enum { kStackPointer = REG_RSP, kInstructionPointer = REG_RIP };
uint64_t savedRegister(const ucontext_t *uc, int reg) { return uint64_t(uc->uc_mcontext.gregs[reg]); }
#else
enum { kStackPointer, kInstructionPointer };
uint64_t savedRegister(const ucontext_t *, int) { return 0; }
#endif

size_t contextSize()
{
#if defined(__x86_64__)
    return kContextAmd64Size;
#else
    return 0;
#endif
}

// The x86-64 context record of the format: register homes, flags, segments, debug
// registers, general registers, rip, the FXSAVE area and the vector registers.
void putContext(Out &out, const ucontext_t *uc)
{
#if defined(__x86_64__)
    const greg_t *r = uc->uc_mcontext.gregs;
    const uint64_t segs = uint64_t(r[REG_CSGSFS]);
    const struct _libc_fpstate *fp = uc->uc_mcontext.fpregs;
    const uint64_t start = out.pos;
    out.zeros(6 * 8);                                  // P1Home..P6Home
    out.u32(0x0010000f);                              // control, integer, segments, floating point
    out.u32(fp ? fp->mxcsr : 0);
    out.u16(uint16_t(segs));                          // cs
    out.u16(0);                                       // ds
    out.u16(0);                                       // es
    out.u16(uint16_t(segs >> 32));                    // fs
    out.u16(uint16_t(segs >> 16));                    // gs
    out.u16(uint16_t(segs >> 48));                    // ss
    out.u32(uint32_t(r[REG_EFL]));
    out.zeros(6 * 8);                                  // Dr0..Dr3, Dr6, Dr7
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
                         REG_RIP};
    for (int reg : order)
        out.u64(uint64_t(r[reg]));
    if (fp)
        out.bytes(fp, 512);
    else
        out.zeros(512);
    out.zeros(size_t(kContextAmd64Size - (out.pos - start)));   // vector registers, debug control
#else
    (void)out;
    (void)uc;
#endif
}

bool faultAddressIsData(int signo) { return signo == SIGSEGV || signo == SIGBUS; }

// --- the other threads --------------------------------------------------------------

int currentTid() { return int(syscall(SYS_gettid)); }

void sleepMs(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// A thread's registers into its slot, the floating-point state with them.
void keepRegisters(ThreadSlot &t, const ucontext_t *uc)
{
    memcpy(&t.uc, uc, sizeof t.uc);
#if defined(__x86_64__)
    if (uc->uc_mcontext.fpregs)
        memcpy(&t.fp, uc->uc_mcontext.fpregs, sizeof t.fp);
    t.uc.uc_mcontext.fpregs = &t.fp;
#endif
    t.haveRegisters = true;
    __atomic_store_n(&t.captured, 1, __ATOMIC_RELEASE);
}

// Runs on each other thread when the dump asks: it leaves its registers in its slot and
// stays here, its stack untouched below, until the process ends of the crash.
void onCaptureSignal(int, siginfo_t *info, void *ucontext)
{
    if (!info || info->si_code != SI_TKILL || info->si_pid != getpid() || !g.threads)
        return;
    const int tid = currentTid();
    const ucontext_t *uc = static_cast<const ucontext_t *>(ucontext);
    for (size_t i = 0; i < g.threadCount; ++i) {
        ThreadSlot &t = g.threads[i];
        if (t.tid != tid || __atomic_load_n(&t.captured, __ATOMIC_ACQUIRE))
            continue;
        keepRegisters(t, uc);
        for (;;)
            sleepMs(1000);
    }
}

// Reads a small file of /proc into `buf` (terminated); its length, 0 when unreadable.
size_t readSmallFile(const char *path, char *buf, size_t cap)
{
    const size_t len = readFile(path, buf, cap - 1);
    buf[len] = '\0';
    return len;
}

// "/proc/self/task/<tid>/<leaf>" into `path`.
void taskPath(char *path, size_t cap, int tid, const char *leaf)
{
    const char head[] = "/proc/self/task/";
    size_t n = 0;
    for (const char *p = head; *p && n + 1 < cap; ++p)
        path[n++] = *p;
    char digits[16];
    int d = 0;
    unsigned u = unsigned(tid);
    do {
        digits[d++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (d > 0 && n + 1 < cap)
        path[n++] = digits[--d];
    if (n + 1 < cap)
        path[n++] = '/';
    for (const char *p = leaf; *p && n + 1 < cap; ++p)
        path[n++] = *p;
    path[n] = '\0';
}

// The process's threads from /proc/self/task, the calling one first.
void listThreads(int self)
{
    g.threadCount = 0;
    auto add = [](int tid) {
        if (g.threadCount == kMaxThreads)
            return;
        ThreadSlot &t = g.threads[g.threadCount++];
        memset(&t, 0, sizeof t);
        t.tid = tid;
    };
    add(self);
    int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, g.taskList, kTaskListCapacity);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const char *entry = g.taskList + at;
            uint16_t reclen;
            memcpy(&reclen, entry + 16, sizeof reclen);
            const char *name = entry + 19;
            if (*name >= '0' && *name <= '9') {
                const char *p = name;
                const int tid = int(parseNumber(p));
                if (tid != self)
                    add(tid);
            }
            if (reclen == 0)
                break;
            at += reclen;
        }
    }
    ::close(fd);
}

// Asks every other thread for its registers and waits a bounded time; a thread that
// does not answer (its signals blocked, or stopped) keeps what the kernel shows of it.
void captureThreads(const ucontext_t *uc)
{
    keepRegisters(g.threads[0], uc);
    const pid_t pid = getpid();
    for (size_t i = 1; i < g.threadCount; ++i) {
        if (::syscall(SYS_tgkill, pid, g.threads[i].tid, g.captureSignal) != 0)
            g.threads[i].tid = -g.threads[i].tid;   // gone meanwhile
    }
    for (long waited = 0; waited < kCaptureWaitMs; ++waited) {
        bool all = true;
        for (size_t i = 1; i < g.threadCount && all; ++i)
            all = g.threads[i].tid < 0 || __atomic_load_n(&g.threads[i].captured, __ATOMIC_ACQUIRE);
        if (all)
            break;
        sleepMs(1);
    }
    char path[64];
    char text[256];
    for (size_t i = 0; i < g.threadCount; ++i) {
        ThreadSlot &t = g.threads[i];
        if (t.tid < 0)
            t.tid = -t.tid;
        if (__atomic_load_n(&t.captured, __ATOMIC_ACQUIRE)) {
            t.sp = savedRegister(&t.uc, kStackPointer);
            t.pc = savedRegister(&t.uc, kInstructionPointer);
        } else {
            // "nr arg1 .. arg6 sp pc" for a thread inside a system call.
            taskPath(path, sizeof path, t.tid, "syscall");
            const size_t len = readSmallFile(path, text, sizeof text);
            const char *fields[9];
            int count = 0;
            for (size_t k = 0; k < len && count < 9; ++k)
                if (k == 0 || text[k - 1] == ' ')
                    fields[count++] = text + k;
            if (count == 9) {
                const char *p = fields[7] + (fields[7][0] == '0' && fields[7][1] == 'x' ? 2 : 0);
                parseHex(p, text + len, t.sp);
                p = fields[8] + (fields[8][0] == '0' && fields[8][1] == 'x' ? 2 : 0);
                parseHex(p, text + len, t.pc);
            }
        }
        taskPath(path, sizeof path, t.tid, "comm");
        size_t n = readSmallFile(path, t.name, sizeof t.name);
        while (n > 0 && (t.name[n - 1] == '\n' || t.name[n - 1] == '\0'))
            --n;
        t.nameLen = n;
    }
}

// The registers of a thread that kept only its stack and instruction pointer.
void putPartialContext(Out &out, const ThreadSlot &t)
{
#if defined(__x86_64__)
    const uint64_t start = out.pos;
    out.zeros(6 * 8);
    out.u32(0x00100001);                              // control registers only
    out.zeros(4 + 6 * 2 + 4 + 6 * 8 + 4 * 8);         // mxcsr, segments, flags, Dr*, rax..rbx
    out.u64(t.sp);                                    // rsp
    out.zeros(11 * 8);                                // rbp .. r15
    out.u64(t.pc);                                    // rip
    out.zeros(size_t(kContextAmd64Size - (out.pos - start)));
#else
    (void)out;
    (void)t;
#endif
}

} // namespace

bool writeFully(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool prepareMinidumpWriter()
{
    if (g.ready)
        return true;
    auto reserve = [](size_t bytes) -> void * {
        void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    };
    if (!g.maps)
        g.maps = static_cast<char *>(reserve(kMapsCapacity));
    if (!g.modules)
        g.modules = static_cast<Module *>(reserve(kMaxModules * sizeof(Module)));
    if (!g.out)
        g.out = static_cast<uint8_t *>(reserve(kOutCapacity));
    if (!g.notes)
        g.notes = static_cast<uint8_t *>(reserve(kNotesCapacity));
    if (!g.threads)
        g.threads = static_cast<ThreadSlot *>(reserve(kMaxThreads * sizeof(ThreadSlot)));
    if (!g.taskList)
        g.taskList = static_cast<char *>(reserve(kTaskListCapacity));
    if (!g.maps || !g.modules || !g.out || !g.notes || !g.threads || !g.taskList)
        return false;

    // The signal that asks the other threads for their registers at a crash: a real-time
    // one nothing else here uses.
    g.captureSignal = SIGRTMIN + 5;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = onCaptureSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigaction(g.captureSignal, &sa, nullptr);

    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    g.cpuCount = uint8_t(cpus < 1 ? 1 : cpus > 255 ? 255 : cpus);

    struct utsname u;
    if (uname(&u) == 0) {
        const char *p = u.release;
        g.osMajor = parseNumber(p);
        if (*p == '.')
            ++p;
        g.osMinor = parseNumber(p);
        if (*p == '.')
            ++p;
        g.osBuild = parseNumber(p);
        // Free-form OS text: "Linux <release> <version> <machine>".
        char text[sizeof u.release + sizeof u.version + sizeof u.machine + 8];
        size_t n = 0;
        for (const char *part : {"Linux", static_cast<const char *>(u.release),
                                 static_cast<const char *>(u.version),
                                 static_cast<const char *>(u.machine)}) {
            if (n)
                text[n++] = ' ';
            size_t l = strnlen(part, 64 * 4);
            memcpy(text + n, part, l);
            n += l;
        }
        g.csdChars = 0;
        utf8ToUtf16(text, n, [&](uint16_t unit) {
            if (g.csdChars < kMaxCsdChars)
                g.csd[g.csdChars++] = unit;
        });
    }

#if defined(__x86_64__)
    g.arch = kArchAmd64;
    unsigned a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        g.cpuVendor[0] = b;
        g.cpuVendor[1] = d;
        g.cpuVendor[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        g.cpuVersion = a;
        g.cpuFeatures = d;
        uint32_t family = (a >> 8) & 0xf;
        uint32_t model = (a >> 4) & 0xf;
        if (family == 0xf)
            family += (a >> 20) & 0xff;
        if (family == 0x6 || family >= 0xf)
            model += ((a >> 16) & 0xf) << 4;
        g.cpuLevel = uint16_t(family);
        g.cpuRevision = uint16_t((model << 8) | (a & 0xf));
    }
    if (__get_cpuid(0x80000001, &a, &b, &c, &d))
        g.cpuAmdFeatures = d;
#endif
    g.ready = true;
    return true;
}

bool writeMinidump(int fd, int signo, const siginfo_t *info, const void *ucontext)
{
    if (!g.ready || fd < 0 || !ucontext)
        return false;
    const ucontext_t *uc = static_cast<const ucontext_t *>(ucontext);
    const uint32_t tid = uint32_t(currentTid());

    // Plan: read the maps, find the modules, stop the other threads with their registers
    // and find every stack, then lay out every stream so the file is written front to
    // back in one pass.
    const size_t mapsLen = readMaps();
    const size_t moduleCount = collectModules(mapsLen);
    g.moduleCount = moduleCount;
    listThreads(int(tid));
    captureThreads(uc);
    const size_t threadCount = g.threadCount;

    const uint32_t streamCount = 7;
    const uint32_t directoryRva = kHeaderSize;
    const uint32_t systemRva = align8(directoryRva + streamCount * kDirectoryEntrySize);
    const uint32_t csdRva = systemRva + kSystemInfoSize;
    const uint32_t miscRva = align8(csdRva + stringSize(g.csdChars));
    const uint32_t miscSize = 24;
    const uint32_t ctxSize = uint32_t(contextSize());
    uint64_t next = miscRva + miscSize;
    // Each thread's registers, then its stack from just below its stack pointer.
    size_t stacks = 0;
    for (size_t i = 0; i < threadCount; ++i) {
        ThreadSlot &t = g.threads[i];
        t.contextRva = align8(next);
        next = t.contextRva + ctxSize;
        t.stackStart = t.stackLen = 0;
        uint64_t mapStart = 0, mapEnd = 0;
        if (t.sp && findMapping(mapsLen, t.sp, mapStart, mapEnd)) {
            t.stackStart = t.sp < mapStart + kRedZone ? mapStart : t.sp - kRedZone;
            t.stackLen = mapEnd - t.stackStart;
            if (t.stackLen > kMaxStackCopy)
                t.stackLen = kMaxStackCopy;
        }
        t.stackRva = t.stackLen ? align8(next) : 0;
        if (t.stackLen) {
            next = t.stackRva + t.stackLen;
            ++stacks;
        }
    }
    const uint32_t contextRva = g.threads[0].contextRva;
    const uint32_t exceptionRva = align8(next);
    const uint32_t threadListRva = align8(exceptionRva + kExceptionStreamSize);
    const uint32_t threadListSize = uint32_t(4 + threadCount * kThreadSize);
    const uint32_t memoryListRva = align8(threadListRva + threadListSize);
    const uint32_t memoryListSize = uint32_t(4 + stacks * 16);
    const uint32_t namesRva = align8(memoryListRva + memoryListSize);
    const uint32_t namesSize = uint32_t(4 + threadCount * kThreadNameSize);
    next = namesRva + namesSize;
    for (size_t i = 0; i < threadCount; ++i) {
        ThreadSlot &t = g.threads[i];
        t.nameChars = utf8ToUtf16(t.name, t.nameLen, [](uint16_t) {});
        t.nameRva = align8(next);
        next = t.nameRva + stringSize(t.nameChars);
    }
    const uint32_t moduleListRva = align8(next);
    const uint32_t moduleListSize = uint32_t(4 + moduleCount * kModuleSize);
    next = moduleListRva + moduleListSize;
    for (size_t i = 0; i < moduleCount; ++i) {
        Module &m = g.modules[i];
        m.nameChars = utf8ToUtf16(m.path, m.pathLen, [](uint16_t) {});
        m.nameRva = align8(next);
        next = m.nameRva + stringSize(m.nameChars);
        findBuildId(m);
        m.debugSize = m.buildIdLen ? uint32_t(24 + (m.pathLen - baseNameStart(m)) + 1) : 0;
        m.debugRva = m.debugSize ? align8(next) : 0;
        if (m.debugSize)
            next = m.debugRva + m.debugSize;
    }

    Out out{fd};
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);

    // Header and directory.
    out.u32(kSignature);
    out.u32(kVersion);
    out.u32(streamCount);
    out.u32(directoryRva);
    out.u32(0);                          // checksum
    out.u32(uint32_t(now.tv_sec));
    out.u64(0);                          // flags: a normal dump
    const uint32_t directory[streamCount][3] = {
        {kStreamSystemInfo, kSystemInfoSize, systemRva},
        {kStreamMiscInfo, miscSize, miscRva},
        {kStreamException, kExceptionStreamSize, exceptionRva},
        {kStreamThreadList, threadListSize, threadListRva},
        {kStreamMemoryList, memoryListSize, memoryListRva},
        {kStreamThreadNames, namesSize, namesRva},
        {kStreamModuleList, moduleListSize, moduleListRva},
    };
    for (const auto &entry : directory) {
        out.u32(entry[0]);
        out.location(entry[1], entry[2]);
    }

    // System information.
    out.seekTo(systemRva);
    out.u16(g.arch);
    out.u16(g.cpuLevel);
    out.u16(g.cpuRevision);
    out.u8(g.cpuCount);
    out.u8(1);                           // product type: workstation
    out.u32(g.osMajor);
    out.u32(g.osMinor);
    out.u32(g.osBuild);
    out.u32(kPlatformLinux);
    out.u32(csdRva);
    out.u16(0);                          // suite mask
    out.u16(0);
    out.u32(g.cpuVendor[0]);
    out.u32(g.cpuVendor[1]);
    out.u32(g.cpuVendor[2]);
    out.u32(g.cpuVersion);
    out.u32(g.cpuFeatures);
    out.u32(g.cpuAmdFeatures);
    out.u32(uint32_t(2 * g.csdChars));
    for (size_t i = 0; i < g.csdChars; ++i)
        out.u16(g.csd[i]);
    out.u16(0);

    // Process information: only the process id is filled in.
    out.seekTo(miscRva);
    out.u32(miscSize);
    out.u32(1);                          // the process id field is valid
    out.u32(uint32_t(getpid()));
    out.u32(0);
    out.u32(0);
    out.u32(0);

    // Every thread's registers and stack; the first is the faulting thread, whose
    // registers the exception shares.
    for (size_t i = 0; i < threadCount; ++i) {
        const ThreadSlot &t = g.threads[i];
        out.seekTo(t.contextRva);
        if (t.haveRegisters)
            putContext(out, &t.uc);
        else
            putPartialContext(out, t);
        if (t.stackLen) {
            out.seekTo(t.stackRva);
            out.memory(t.stackStart, size_t(t.stackLen));
        }
    }

    // Exception: the signal, its code and the fault address.
    out.seekTo(exceptionRva);
    out.u32(tid);
    out.u32(0);
    out.u32(uint32_t(signo));
    out.u32(info ? uint32_t(info->si_code) : 0);
    out.u64(0);                          // no nested record
    uint64_t address = info && faultAddressIsData(signo)
                           ? reinterpret_cast<uint64_t>(info->si_addr)
                           : savedRegister(uc, kInstructionPointer);
    out.u64(address);
    out.u32(0);                          // parameters
    out.u32(0);
    out.zeros(15 * 8);
    out.location(ctxSize, contextRva);

    out.seekTo(threadListRva);
    out.u32(uint32_t(threadCount));
    for (size_t i = 0; i < threadCount; ++i) {
        const ThreadSlot &t = g.threads[i];
        out.u32(uint32_t(t.tid));
        out.u32(0);                      // suspend count
        out.u32(0);                      // priority class
        out.u32(0);                      // priority
        out.u64(0);                      // thread environment block
        out.u64(t.stackStart);
        out.location(uint32_t(t.stackLen), t.stackRva);
        out.location(ctxSize, t.contextRva);
    }

    out.seekTo(memoryListRva);
    out.u32(uint32_t(stacks));
    for (size_t i = 0; i < threadCount; ++i) {
        const ThreadSlot &t = g.threads[i];
        if (!t.stackLen)
            continue;
        out.u64(t.stackStart);
        out.location(uint32_t(t.stackLen), t.stackRva);
    }

    out.seekTo(namesRva);
    out.u32(uint32_t(threadCount));
    for (size_t i = 0; i < threadCount; ++i) {
        out.u32(uint32_t(g.threads[i].tid));
        out.u64(g.threads[i].nameRva);
    }
    for (size_t i = 0; i < threadCount; ++i) {
        const ThreadSlot &t = g.threads[i];
        out.seekTo(t.nameRva);
        putString(out, t.name, t.nameLen, t.nameChars);
    }

    out.seekTo(moduleListRva);
    out.u32(uint32_t(moduleCount));
    for (size_t i = 0; i < moduleCount; ++i) {
        const Module &m = g.modules[i];
        uint64_t size = m.end - m.base;
        out.u64(m.base);
        out.u32(size > 0xffffffffu ? 0xffffffffu : uint32_t(size));
        out.u32(0);                      // checksum
        out.u32(0);                      // time stamp
        out.u32(m.nameRva);
        out.zeros(13 * 4);               // version information
        out.location(m.debugSize, m.debugRva);
        out.location(0, 0);              // misc record
        out.u64(0);
        out.u64(0);
    }
    for (size_t i = 0; i < moduleCount; ++i) {
        const Module &m = g.modules[i];
        out.seekTo(m.nameRva);
        putString(out, m.path, m.pathLen, m.nameChars);
        if (!m.debugSize)
            continue;
        // Debug record: "RSDS", the first 16 bytes of the build id as the identifier,
        // age 0 and the file's name.
        out.seekTo(m.debugRva);
        out.u32(kCodeViewSignature);
        uint8_t id[16] = {};
        memcpy(id, m.buildId, m.buildIdLen < 16 ? m.buildIdLen : 16);
        out.bytes(id, sizeof id);
        out.u32(0);
        const size_t nameStart = baseNameStart(m);
        out.bytes(m.path + nameStart, m.pathLen - nameStart);
        out.u8(0);
    }
    out.flush();
    return !out.failed;
}

size_t dumpedThreadCount() { return g.threadCount; }

int dumpedThread(size_t index, const char **name, size_t *nameLen)
{
    if (index >= g.threadCount)
        return 0;
    *name = g.threads[index].name;
    *nameLen = g.threads[index].nameLen;
    return g.threads[index].tid;
}

bool moduleOf(uint64_t address, const char **path, size_t *pathLen, uint64_t *base)
{
    for (size_t i = 0; i < g.moduleCount; ++i) {
        const Module &m = g.modules[i];
        if (address >= m.base && address < m.end) {
            *path = m.path;
            *pathLen = m.pathLen;
            *base = m.base;
            return true;
        }
    }
    return false;
}

} // namespace crashdump
