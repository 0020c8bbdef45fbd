// Linked into every program of the thread-checked tree only (KVO_TSAN): QtCore is not
// built for the thread checker, and its mutexes, wait conditions, thread ends, pool and
// queued events hand data over through futexes it cannot see. Each function here stands
// in for QtCore's exported one of the same symbol, calls the real one and tells the
// checker the ordering it gives. Only calls that reach QtCore through its exported
// symbols are seen (the programs' own calls, and other libraries'); QtCore's calls to
// itself are bound inside it.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QRunnable>
#include <QThread>
#include <QVariant>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>

// The checker's dynamic annotations (its runtime exports them).
extern "C" {
void AnnotateIgnoreReadsBegin(const char *file, int line);
void AnnotateIgnoreReadsEnd(const char *file, int line);
void AnnotateIgnoreWritesBegin(const char *file, int line);
void AnnotateIgnoreWritesEnd(const char *file, int line);
}

namespace {

template <typename F>
F realOf(const char *symbol)
{
    void *f = dlsym(RTLD_NEXT, symbol);
    if (!f) {
        std::fprintf(stderr, "tsan hand-overs: no %s after this program\n", symbol);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

// The real function of `symbol`, looked up once.
#define KVO_REAL(type, symbol) \
    static const auto real = realOf<type>(symbol)

// Queued signals and queued calls carry their arguments through events QtCore posts to
// itself, out of sight: one token orders every such send before every later delivery.
// Every post wakes the receiving thread's event loop, through GLib (or an eventfd
// without it) outside QtCore, after the event and its arguments are made: that is
// where the token is released. A blocking queued call's caller takes the other token,
// released when a queued call has been delivered. A signal's sender takes it after every
// emit, its connections' kinds not being known here: that orders a sender's later writes
// after every delivery so far, and can hide their race with one.
char queuedToken;
char deliveredToken;

// A count QtCore also changes: changed out of the checker's sight (its order is told
// through the tokens instead), so that QtCore's free of it is no race with us.
__attribute__((no_sanitize_thread)) int unseenAdd(int *count, int by)
{
    return __atomic_add_fetch(count, by, __ATOMIC_ACQ_REL);
}

void acquire(const void *p) { __tsan_acquire(const_cast<void *>(p)); }
void release(const void *p) { __tsan_release(const_cast<void *>(p)); }

// The thread's end is seen where it finishes (its finished signal, emitted on it) and
// where it is waited for; its start where it begins.
void watchThread(QThread *t)
{
    static const char *const key = "kvoTsanWatched";
    if (t->property(key).toBool())
        return;
    t->setProperty(key, true);
    QObject::connect(t, &QThread::started, [t] { acquire(t); });
    QObject::connect(t, &QThread::finished, [t] { release(t); });
}

// A pool's runnable is wrapped so that its run on the pool thread first takes what was
// handed over with it.
class HandedRunnable : public QRunnable {
public:
    explicit HandedRunnable(QRunnable *inner) : inner_(inner), innerAutoDelete_(inner->autoDelete())
    {
        setAutoDelete(true);
    }
    void run() override
    {
        acquire(this);
        acquire(inner_);
        inner_->run();
        if (innerAutoDelete_)
            delete inner_;
    }

private:
    QRunnable *inner_;
    bool innerAutoDelete_;
};

} // namespace

extern "C" {

// A lock's taking is seen after it, its letting go before it: QMutex, the slow paths of
// QBasicMutex's inline lock (its fast path is an atomic the checker sees in the caller's
// code) and QReadWriteLock, whose readers release too (that over-orders readers among
// themselves, never hides a writer's race with a reader outside the lock). `self` is the
// lock's first word in every case.
#define KVO_LOCK(name, symbol)                                       \
    void name(void *self) __asm__(symbol);                           \
    void name(void *self)                                            \
    {                                                                \
        KVO_REAL(void (*)(void *), symbol);                          \
        real(self);                                                  \
        acquire(self);                                               \
    }
#define KVO_TRY_LOCK(name, symbol)                                   \
    bool name(void *self, int timeout) __asm__(symbol);              \
    bool name(void *self, int timeout)                               \
    {                                                                \
        KVO_REAL(bool (*)(void *, int), symbol);                     \
        const bool took = real(self, timeout);                       \
        if (took)                                                    \
            acquire(self);                                           \
        return took;                                                 \
    }
#define KVO_UNLOCK(name, symbol)                                     \
    void name(void *self) __asm__(symbol);                           \
    void name(void *self)                                            \
    {                                                                \
        KVO_REAL(void (*)(void *), symbol);                          \
        release(self);                                               \
        real(self);                                                  \
    }
KVO_LOCK(kvoTsanMutexLock, "_ZN6QMutex4lockEv")
KVO_TRY_LOCK(kvoTsanMutexTryLock, "_ZN6QMutex7tryLockEi")
KVO_UNLOCK(kvoTsanMutexUnlock, "_ZN6QMutex6unlockEv")
KVO_LOCK(kvoTsanBasicLock, "_ZN11QBasicMutex12lockInternalEv")
KVO_TRY_LOCK(kvoTsanBasicTryLock, "_ZN11QBasicMutex12lockInternalEi")
KVO_UNLOCK(kvoTsanBasicUnlock, "_ZN11QBasicMutex14unlockInternalEv")
KVO_LOCK(kvoTsanRwRead, "_ZN14QReadWriteLock11lockForReadEv")
KVO_LOCK(kvoTsanRwWrite, "_ZN14QReadWriteLock12lockForWriteEv")
KVO_TRY_LOCK(kvoTsanRwTryRead, "_ZN14QReadWriteLock14tryLockForReadEi")
KVO_TRY_LOCK(kvoTsanRwTryWrite, "_ZN14QReadWriteLock15tryLockForWriteEi")
KVO_UNLOCK(kvoTsanRwUnlock, "_ZN14QReadWriteLock6unlockEv")

// QWaitCondition: the wait lets its lock go and takes it again; a wake orders what the
// waker did before it.
#define KVO_WAIT(name, symbol, timeType)                                   \
    bool name(void *self, void *lock, timeType t) __asm__(symbol);         \
    bool name(void *self, void *lock, timeType t)                          \
    {                                                                      \
        KVO_REAL(bool (*)(void *, void *, timeType), symbol);              \
        release(lock);                                                     \
        const bool woken = real(self, lock, t);                            \
        acquire(lock);                                                     \
        acquire(self);                                                     \
        return woken;                                                      \
    }
KVO_WAIT(kvoTsanWaitMutexDeadline, "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer", QDeadlineTimer)
KVO_WAIT(kvoTsanWaitMutexMs, "_ZN14QWaitCondition4waitEP6QMutexm", unsigned long)
KVO_WAIT(kvoTsanWaitRwDeadline, "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer", QDeadlineTimer)
KVO_WAIT(kvoTsanWaitRwMs, "_ZN14QWaitCondition4waitEP14QReadWriteLockm", unsigned long)
KVO_UNLOCK(kvoTsanWakeOne, "_ZN14QWaitCondition7wakeOneEv")
KVO_UNLOCK(kvoTsanWakeAll, "_ZN14QWaitCondition7wakeAllEv")

// QSemaphore.
void kvoTsanSemAcquire(void *self, int n) __asm__("_ZN10QSemaphore7acquireEi");
void kvoTsanSemAcquire(void *self, int n)
{
    KVO_REAL(void (*)(void *, int), "_ZN10QSemaphore7acquireEi");
    real(self, n);
    acquire(self);
}
KVO_TRY_LOCK(kvoTsanSemTry, "_ZN10QSemaphore10tryAcquireEi")
bool kvoTsanSemTryFor(void *self, int n, int timeout) __asm__("_ZN10QSemaphore10tryAcquireEii");
bool kvoTsanSemTryFor(void *self, int n, int timeout)
{
    KVO_REAL(bool (*)(void *, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool took = real(self, n, timeout);
    if (took)
        acquire(self);
    return took;
}
void kvoTsanSemRelease(void *self, int n) __asm__("_ZN10QSemaphore7releaseEi");
void kvoTsanSemRelease(void *self, int n)
{
    KVO_REAL(void (*)(void *, int), "_ZN10QSemaphore7releaseEi");
    release(self);
    real(self, n);
}

// QThread: what the starter did is seen by the thread, and what the thread did by
// whoever waited for it to end.
void kvoTsanThreadStart(QThread *self, QThread::Priority p) __asm__("_ZN7QThread5startENS_8PriorityE");
void kvoTsanThreadStart(QThread *self, QThread::Priority p)
{
    KVO_REAL(void (*)(QThread *, QThread::Priority), "_ZN7QThread5startENS_8PriorityE");
    watchThread(self);
    release(self);
    real(self, p);
}
bool kvoTsanThreadWaitDeadline(QThread *self, QDeadlineTimer t) __asm__("_ZN7QThread4waitE14QDeadlineTimer");
bool kvoTsanThreadWaitDeadline(QThread *self, QDeadlineTimer t)
{
    KVO_REAL(bool (*)(QThread *, QDeadlineTimer), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(self, t);
    if (ended)
        acquire(self);
    return ended;
}
bool kvoTsanThreadWaitMs(QThread *self, unsigned long ms) __asm__("_ZN7QThread4waitEm");
bool kvoTsanThreadWaitMs(QThread *self, unsigned long ms)
{
    KVO_REAL(bool (*)(QThread *, unsigned long), "_ZN7QThread4waitEm");
    const bool ended = real(self, ms);
    if (ended)
        acquire(self);
    return ended;
}

// Events: what the sender did before posting is seen where the event is delivered;
// a queued call or signal (posted inside QtCore) goes by the shared token, deleteLater
// by its object.
void kvoTsanPostEvent(QObject *receiver, QEvent *e, int priority) __asm__("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
void kvoTsanPostEvent(QObject *receiver, QEvent *e, int priority)
{
    KVO_REAL(void (*)(QObject *, QEvent *, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    release(e);
    release(receiver);
    real(receiver, e, priority);
}
bool kvoTsanNotify(QObject *receiver, QEvent *e) __asm__("_ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent");
bool kvoTsanNotify(QObject *receiver, QEvent *e)
{
    KVO_REAL(bool (*)(QObject *, QEvent *), "_ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent");
    acquire(e);
    acquire(receiver);
    return real(receiver, e);
}
bool kvoTsanObjectEvent(QObject *self, QEvent *e) __asm__("_ZN7QObject5eventEP6QEvent");
bool kvoTsanObjectEvent(QObject *self, QEvent *e)
{
    KVO_REAL(bool (*)(QObject *, QEvent *), "_ZN7QObject5eventEP6QEvent");
    acquire(e);
    acquire(self);
    const bool queued = e->type() == QEvent::MetaCall;
    if (queued || e->type() == QEvent::DeferredDelete)
        acquire(&queuedToken);
    const bool handled = real(self, e);
    if (queued)
        release(&deliveredToken);
    return handled;
}
void kvoTsanDeleteLater(QObject *self) __asm__("_ZN7QObject11deleteLaterEv");
void kvoTsanDeleteLater(QObject *self)
{
    KVO_REAL(void (*)(QObject *), "_ZN7QObject11deleteLaterEv");
    release(self);
    release(&queuedToken);
    real(self);
}
void kvoTsanActivate(QObject *sender, const void *mo, int index, void **argv) __asm__("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
void kvoTsanActivate(QObject *sender, const void *mo, int index, void **argv)
{
    KVO_REAL(void (*)(QObject *, const void *, int, void **), "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    release(&queuedToken);
    real(sender, mo, index, argv);
    release(&queuedToken);
    acquire(&deliveredToken);
}
void kvoTsanActivateIndex(QObject *sender, int index, void **argv) __asm__("_ZN11QMetaObject8activateEP7QObjectiPPv");
void kvoTsanActivateIndex(QObject *sender, int index, void **argv)
{
    KVO_REAL(void (*)(QObject *, int, void **), "_ZN11QMetaObject8activateEP7QObjectiPPv");
    release(&queuedToken);
    real(sender, index, argv);
    release(&queuedToken);
    acquire(&deliveredToken);
}
void kvoTsanActivateOffset(QObject *sender, int offset, int index, void **argv) __asm__("_ZN11QMetaObject8activateEP7QObjectiiPPv");
void kvoTsanActivateOffset(QObject *sender, int offset, int index, void **argv)
{
    KVO_REAL(void (*)(QObject *, int, int, void **), "_ZN11QMetaObject8activateEP7QObjectiiPPv");
    release(&queuedToken);
    real(sender, offset, index, argv);
    release(&queuedToken);
    acquire(&deliveredToken);
}
bool kvoTsanInvokeImpl(QObject *object, void *slot, Qt::ConnectionType type, void *ret) __asm__("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
bool kvoTsanInvokeImpl(QObject *object, void *slot, Qt::ConnectionType type, void *ret)
{
    KVO_REAL(bool (*)(QObject *, void *, Qt::ConnectionType, void *),
             "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // The call's functor is freed by whichever side lets it go last, through a count
    // inside QtCore: hold it here and let it go where the checker sees the count.
    auto *count = static_cast<int *>(slot); // the functor's first member
    unseenAdd(count, 1);
    release(object);
    release(&queuedToken);
    const bool invoked = real(object, slot, type, ret);
    if (unseenAdd(count, -1) == 0) {
        // The call has run and let the functor go: freed here out of the checker's sight,
        // for taking the receiver's order instead would order this caller's later writes
        // after the call and hide their race with it.
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        static_cast<QtPrivate::QSlotObjectBase *>(slot)->ref();
        static_cast<QtPrivate::QSlotObjectBase *>(slot)->destroyIfLastRef();
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    // Only a blocking call waits for its delivery.
    if (type == Qt::BlockingQueuedConnection)
        acquire(&deliveredToken);
    return invoked;
}
bool kvoTsanInvokeByName(QObject *object, const char *member, Qt::ConnectionType type, QGenericReturnArgument ret,
                         QGenericArgument a0, QGenericArgument a1, QGenericArgument a2, QGenericArgument a3,
                         QGenericArgument a4, QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                         QGenericArgument a8, QGenericArgument a9)
    __asm__("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
bool kvoTsanInvokeByName(QObject *object, const char *member, Qt::ConnectionType type, QGenericReturnArgument ret,
                         QGenericArgument a0, QGenericArgument a1, QGenericArgument a2, QGenericArgument a3,
                         QGenericArgument a4, QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                         QGenericArgument a8, QGenericArgument a9)
{
    using Real = bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    KVO_REAL(Real, "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    release(object);
    release(&queuedToken);
    const bool invoked = real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    if (type == Qt::BlockingQueuedConnection)
        acquire(&deliveredToken);
    return invoked;
}

// The wake-up of a thread's event loop after a post.
void kvoTsanGlibWakeup(void *context) __asm__("g_main_context_wakeup");
void kvoTsanGlibWakeup(void *context)
{
    KVO_REAL(void (*)(void *), "g_main_context_wakeup");
    release(&queuedToken);
    real(context);
}
int kvoTsanEventfdWrite(int fd, unsigned long long value) __asm__("eventfd_write");
int kvoTsanEventfdWrite(int fd, unsigned long long value)
{
    KVO_REAL(int (*)(int, unsigned long long), "eventfd_write");
    release(&queuedToken);
    return real(fd, value);
}

// QThreadPool: the runnable's run takes what its starter handed over.
void kvoTsanPoolStart(void *pool, QRunnable *r, int priority) __asm__("_ZN11QThreadPool5startEP9QRunnablei");
void kvoTsanPoolStart(void *pool, QRunnable *r, int priority)
{
    KVO_REAL(void (*)(void *, QRunnable *, int), "_ZN11QThreadPool5startEP9QRunnablei");
    if (!r)
        return real(pool, r, priority);
    auto *handed = new HandedRunnable(r);
    release(r);
    release(handed);
    real(pool, handed, priority);
}
bool kvoTsanPoolTryStart(void *pool, QRunnable *r) __asm__("_ZN11QThreadPool8tryStartEP9QRunnable");
bool kvoTsanPoolTryStart(void *pool, QRunnable *r)
{
    KVO_REAL(bool (*)(void *, QRunnable *), "_ZN11QThreadPool8tryStartEP9QRunnable");
    if (!r)
        return real(pool, r);
    auto *handed = new HandedRunnable(r);
    release(r);
    release(handed);
    if (real(pool, handed))
        return true;
    delete handed; // not started: the caller keeps its runnable
    return false;
}

} // extern "C"
