#include "core/CrashStack.h"

#include <QThread>

#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

CrashStack::CrashStack()
{
    if (present())
        return;
    // A guard page below the stack: a handler that overflows it faults cleanly instead of
    // writing over whatever lies below.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t size = kSize + page;
    void *map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED)
        return;
    ::mprotect(map, page, PROT_NONE);
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = static_cast<char *>(map) + page;
    ss.ss_size = kSize;
    if (sigaltstack(&ss, &m_previous) != 0) {
        ::munmap(map, size);
        return;
    }
    m_map = map;
    m_mapSize = size;
}

CrashStack::~CrashStack()
{
    if (!m_map)
        return;
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK))
        return;   // still in use: leaving it mapped is the lesser harm
    if (current.ss_sp != static_cast<char *>(m_map) + (m_mapSize - kSize))
        return;   // replaced by someone else, who may still use it
    stack_t back = m_previous;
    if (back.ss_flags & SS_DISABLE) {
        memset(&back, 0, sizeof back);
        back.ss_flags = SS_DISABLE;
    }
    sigaltstack(&back, nullptr);
    ::munmap(m_map, m_mapSize);
}

bool CrashStack::present()
{
    stack_t current;
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
           && current.ss_size >= kSize;
}

void CrashStack::forThisThread()
{
    // Destroyed when the thread ends, after everything the thread ran.
    thread_local std::unique_ptr<CrashStack> stack;
    if (!stack)
        stack.reset(new CrashStack);
}

void CrashStack::attach(QThread *thread)
{
    QObject::connect(thread, &QThread::started, thread, [] { forThisThread(); }, Qt::DirectConnection);
}
