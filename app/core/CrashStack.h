#pragma once

#include <csignal>
#include <cstddef>

class QThread;

// An alternate signal stack of the calling thread. The crash handler runs on the
// alternate stack of the thread that crashed, and each thread has its own: a thread
// without one that overflows its stack dies with no dump and no log line. Every thread
// the program starts gets one at its start and frees it at its end:
//   - a QThread (or subclass): CrashStack::attach(thread) before it starts;
//   - a thread-pool task or any other thread: CrashStack::forThisThread() first thing.
// The main thread's own is installed by the crash handler.
class CrashStack
{
public:
    static constexpr size_t kSize = 64 * 1024;

    // Installs a stack on the calling thread unless it has one of at least kSize.
    CrashStack();
    // On the same thread: puts back what was there before and frees the stack.
    ~CrashStack();
    CrashStack(const CrashStack &) = delete;
    CrashStack &operator=(const CrashStack &) = delete;

    // Whether the calling thread has a usable alternate stack now.
    static bool present();

    // Gives the calling thread a stack until it ends; a second call does nothing.
    static void forThisThread();

    // Every run of `thread` installs its stack as it starts (QThread::started is emitted
    // in the new thread) and frees it as it ends.
    static void attach(QThread *thread);

private:
    void *m_map = nullptr;   // guard page + stack, when this object made one
    size_t m_mapSize = 0;
    stack_t m_previous{};
};
