#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// Writes a minidump ("MDMP" file) of the running process from inside a signal handler.
//
// The file holds a header, a stream directory and these streams: system information,
// process information (pid), the exception (signal number, si_code, fault address) with
// the faulting thread's register context, the thread list (every thread of the process,
// the faulting one first, each with its registers and a copy of its stack), the memory
// list (those stacks), the threads' names and the module list built from
// /proc/self/maps. The other threads hand over their registers in a handler of a
// real-time signal the writer sends them, and stay there until the process ends; one
// that does not answer within a second keeps the stack and instruction pointer the
// kernel shows for it.
//
// Everything that needs memory or non-reentrant calls happens in
// prepareMinidumpWriter(); writeMinidump() then uses only system calls and the buffers
// reserved beforehand, so it may run on an alternate signal stack after a crash.
namespace crashdump {

// Stream types and constants of the file format that the tests read back as well.
enum : uint32_t {
    kSignature = 0x504d444d,         // "MDMP" little-endian
    kVersion = 0x0000a793,
    kStreamThreadList = 3,
    kStreamModuleList = 4,
    kStreamMemoryList = 5,
    kStreamException = 6,
    kStreamSystemInfo = 7,
    kStreamMiscInfo = 15,
    kStreamThreadNames = 24,
    kPlatformLinux = 0x8201,
    kArchAmd64 = 9,
    kArchUnknown = 0xffff,
    kHeaderSize = 32,
    kDirectoryEntrySize = 12,
    kSystemInfoSize = 56,
    kModuleSize = 108,
    kThreadSize = 48,
    kExceptionStreamSize = 168,
    kThreadNameSize = 12,
};

// Reserves the buffers and records the facts about the machine. Returns false when the
// buffers cannot be reserved; call again to retry. Not async-signal-safe.
bool prepareMinidumpWriter();

// Writes the dump into `fd` (open for writing, positioned at 0). `ucontext` is the third
// argument of an SA_SIGINFO handler; `info` may be null. Async-signal-safe; returns false
// when the writer was not prepared or a write failed.
bool writeMinidump(int fd, int signo, const siginfo_t *info, const void *ucontext);

// After writeMinidump: the threads it listed (the faulting one first), each one's id
// and name (from /proc, not terminated); 0 past the end. Async-signal-safe.
size_t dumpedThreadCount();
int dumpedThread(size_t index, const char **name, size_t *nameLen);

// After writeMinidump: the module (file path, not terminated, and load address) that
// holds `address`. Async-signal-safe.
bool moduleOf(uint64_t address, const char **path, size_t *pathLen, uint64_t *base);

// write(2) until everything is written or an error other than EINTR. Async-signal-safe.
bool writeFully(int fd, const void *data, size_t len);

} // namespace crashdump
