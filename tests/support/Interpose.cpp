// SPDX-License-Identifier: MIT
// This file defines read, poll and other calls of the C library. Under _FORTIFY_SOURCE the
// C library's headers give some of them inline wrappers, which clang takes as
// definitions of the same functions, so that these would be redefinitions: fortify is
// off in this one file (it checks only the sizes of its own calls' buffers). For the
// same reason the file is never joined with others in a unity build.
#undef _FORTIFY_SOURCE
#include "Interpose.h"

#include "kest/Logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

// ThreadSanitizer maps memory of its own through mmap before it can take calls: there
// the call is left alone, and allocations fail through operator new only.
#if defined(__SANITIZE_THREAD__)
#define CSERIALPORT_FAKE_MMAP 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CSERIALPORT_FAKE_MMAP 0
#endif
#endif
#ifndef CSERIALPORT_FAKE_MMAP
#define CSERIALPORT_FAKE_MMAP 1
#endif

namespace
{

// Each hook's real function is looked up on the hook's first call and kept in an atomic
// pointer of its own, which is constant-initialised and so takes no lock. A function-local
// static with a guard would not do: where the guard takes a mutex (armv5), initialising
// the static calls the pthread_mutex_lock hook, whose own static is not initialised yet,
// and so on until the stack runs out. Threads that race to look one up find the same
// address.
template <typename Fn>
Fn next(std::atomic<void*>& slot, const char* name)
{
    void* symbol = slot.load(std::memory_order_acquire);
    if (symbol == nullptr)
    {
        symbol = dlsym(RTLD_NEXT, name);
        if (symbol == nullptr)
            abort();
        slot.store(symbol, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(symbol);
}

// real: the next definition of the symbol NAME, of the type FN.
#define REAL_AS(Fn, name)                                                                                              \
    static std::atomic<void*> realSlot{nullptr};                                                                       \
    const auto real = next<Fn>(realSlot, name)
#define REAL(name) REAL_AS(decltype(&name), #name)

// With 64-bit time_t on a 32-bit target the system headers rename the calls that carry
// time (or may, like ioctl): the definitions below then take the new names, and the
// real calls must be looked up under them too.
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define REAL_TIME64(name, renamed) REAL_AS(decltype(&name), renamed)
#define CLOCK_GETTIME_NAME "__clock_gettime64"
#else
#define REAL_TIME64(name, renamed) REAL(name)
#define CLOCK_GETTIME_NAME "clock_gettime"
#endif

// Plans and records for one descriptor number. Closing the descriptor does not clear them, so a
// reused number inherits them until Reset.
struct FdState
{
    std::vector<int> writePlan;
    std::vector<std::size_t> writeOffers;
    int zeroReads = 0;
    int emptyReads = 0;
    int polls = 0;
    int pollFailures = 0;
    int pollError = 0;
    int drainInterruptions = 0;
    int drains = 0;
    bool queueModelled = false;
    fake::OutputQueue queue;
    long queueBytes = 0; // queued as of queueSince, the start of the current step
    std::chrono::steady_clock::time_point queueSince;
    int emptyQueueAnswers = 0;
    std::vector<int> flushes;
};

struct State
{
    std::mutex mutex;
    std::map<std::string, int> openFailures;
    std::map<std::string, std::string> openRedirects;
    std::vector<std::string> openedPaths;
    std::vector<std::string> commands;
    std::vector<struct termios> termios;
    std::vector<pthread_t> joined;
    std::vector<pthread_t> joinedSinceCreated; // a join of these would be a second one
    int secondJoins = 0;
    std::vector<const void*> destroyed;
    std::map<int, FdState> fds;
    bool failNothrowNew = false;
    bool failThreadCreate = false;
    int trimDelayMs = 0;
    enum
    {
        eModemReal,
        eModemBits,
        eModemFail
    } modem = eModemReal;
    int modemBits = 0;
    int loggerConstructions = 0;
    std::vector<std::string> loggerEvents;
};

State& state()
{
    static State* s = new State; // never destroyed: receive threads may still call in at exit
    return *s;
}

// A fork from a test while a receive thread is inside one of these calls must not leave
// the child a state lock that nobody there will release.
[[maybe_unused]] const int g_forkSafe =
    pthread_atfork([] { state().mutex.lock(); }, [] { state().mutex.unlock(); }, [] { state().mutex.unlock(); });

std::atomic<bool> g_failElsewhere{false};
std::atomic<bool> g_trimming{false}; // a slow trim holds the one arena
std::atomic<int> g_failedAllocations{0};
thread_local bool t_failOwner = false;
thread_local std::size_t t_failAbove = 0; // 0: no limit
thread_local const void* t_lastNothrowNew = nullptr;
thread_local bool t_lastNothrowNewFreed = false;

thread_local bool t_watching = false;
constexpr int kWatchedMax = 64;
// A fixed array of literal pointers, so recording a call needs neither an allocation nor a lock.
thread_local const char* t_watched[kWatchedMax];
thread_local int t_watchedCount = 0;

// While this thread is watching, records the call and answers true: the caller then
// fails the call instead of making it.
bool watched(const char* name)
{
    if (!t_watching)
        return false;
    // Past 64 entries a call is still failed, but its name is dropped.
    if (t_watchedCount < kWatchedMax)
        t_watched[t_watchedCount++] = name;
    return true;
}

thread_local int t_threadCreates = 0;
thread_local int t_usleeps = 0;
thread_local bool t_monotonicStepping = false;
thread_local std::int64_t t_monotonicStart = 0;
thread_local std::int64_t t_monotonicStep = 0;
thread_local std::int64_t t_monotonicReadings = 0;
thread_local std::int64_t t_wallStep = 0;
thread_local std::int64_t t_wallReadings = 0;

using ClockGettime = int (*)(clockid_t, struct timespec*);
ClockGettime realClockGettime()
{
    REAL_AS(ClockGettime, CLOCK_GETTIME_NAME);
    return real;
}

// Brings fd's modelled output queue up to now: the steps that have passed leave.
long modelQueued(FdState& f)
{
    // The caller must hold the state lock, as this changes the descriptor's queue fields.
    const auto now = std::chrono::steady_clock::now();
    // An empty queue has nothing to send, and a zero step size or time means a held line: the
    // count stays as it is.
    if (f.queueBytes <= 0 || f.queue.stepBytes <= 0 || f.queue.stepMs <= 0)
    {
        if (f.queueBytes <= 0)
            f.queueSince = now; // an idle line starts a step when bytes come
        return f.queueBytes;
    }
    const auto step = std::chrono::milliseconds(f.queue.stepMs);
    // Whole steps only. With 40 bytes queued, 16 leaving every 10 ms and 25 ms gone, steps is 2
    // and 8 bytes remain.
    const long steps = static_cast<long>((now - f.queueSince) / step);
    f.queueBytes = std::max(0L, f.queueBytes - steps * f.queue.stepBytes);
    // Moves on by the steps counted, not to now, so the unfinished part of a step is kept: 5 ms in
    // the example above.
    f.queueSince += steps * step;
    return f.queueBytes;
}

thread_local bool t_gapArmed = false; // see OutputQueue::widenLastGap

// Seconds to add to a wall-clock reading of this thread.
std::int64_t wallOffset()
{
    if (t_wallStep == 0)
        return 0;
    // The offset grows with each reading: with a step of 3600 the first reading is 3600 s ahead,
    // the second 7200 s. The count is shared by time, gettimeofday and CLOCK_REALTIME.
    return ++t_wallReadings * t_wallStep;
}

} // namespace

namespace fake
{

void Reset()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.openFailures.clear();
    s.openRedirects.clear();
    s.openedPaths.clear();
    s.commands.clear();
    s.termios.clear();
    s.joined.clear();
    s.destroyed.clear();
    s.fds.clear();
    s.joinedSinceCreated.clear();
    s.secondJoins = 0;
    s.loggerEvents.clear();
    s.failNothrowNew = false;
    s.failThreadCreate = false;
    s.trimDelayMs = 0;
    t_gapArmed = false;
    g_failElsewhere = false;
    g_failedAllocations = 0;
    t_failOwner = false;
    t_failAbove = 0;
    t_lastNothrowNew = nullptr;
    t_watching = false;
    t_watchedCount = 0;
    s.modem = State::eModemReal;
    t_threadCreates = 0;
    t_usleeps = 0;
    t_monotonicStepping = false;
    t_wallStep = 0;
    t_wallReadings = 0;
}

// A new count replaces what was left of an earlier one for the same path; 0 ends the failures.
void FailOpen(const std::string& path, int times)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().openFailures[path] = times;
}

void RedirectOpen(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().openRedirects[from] = to;
}

std::vector<std::string> OpenedPaths()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().openedPaths;
}

std::vector<std::string> SystemCommands()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().commands;
}

std::vector<struct termios> TermiosApplied()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().termios;
}

// The flag is shared, so the next nothrow new on any thread uses it up.
void FailNextNothrowNew()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().failNothrowNew = true;
}

void FailAllocationsElsewhere(bool fail)
{
    // The exemption is set before the shared flag, so this thread is already spared when the
    // failures begin.
    t_failOwner = fail;
    g_failElsewhere = fail;
}

bool AllocationsOfSystemMemoryFail()
{
    return CSERIALPORT_FAKE_MMAP != 0;
}

int FailedAllocations()
{
    return g_failedAllocations;
}

void FailAllocationsAbove(std::size_t bytes)
{
    t_failAbove = bytes;
}

const void* LastNothrowNew()
{
    return t_lastNothrowNew;
}

bool LastNothrowNewWasFreed()
{
    return t_lastNothrowNew != nullptr && t_lastNothrowNewFreed;
}

// Starting clears the list and stopping keeps it, so the calls can be read afterwards. While
// watching is on, this thread cannot take the state lock either, since its pthread_mutex_lock is
// faked too: stop watching before using a helper that locks.
void WatchPortCalls(bool watch)
{
    t_watching = watch;
    if (watch)
        t_watchedCount = 0;
}

std::vector<std::string> PortCallsOnThisThread()
{
    return std::vector<std::string>(t_watched, t_watched + t_watchedCount);
}

void FailNextThreadCreate()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().failThreadCreate = true;
}

int ThreadCreatesOnThisThread()
{
    return t_threadCreates;
}

std::vector<pthread_t> JoinedThreads()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().joined;
}

int SecondJoins()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().secondJoins;
}

std::vector<const void*> DestroyedMutexes()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().destroyed;
}

void SetModemBits(int bits)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().modem = State::eModemBits;
    state().modemBits = bits;
}

void FailModemStatus()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().modem = State::eModemFail;
}

// Starts the model afresh with its first step beginning now; the descriptor's other plans and
// counts are kept.
void ModelOutputQueue(int fd, const OutputQueue& queue)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    FdState& f = state().fds[fd];
    f.queueModelled = true;
    f.queue = queue;
    f.queueBytes = queue.bytes;
    f.queueSince = std::chrono::steady_clock::now();
    f.emptyQueueAnswers = 0;
}

OutputQueue QueueOf(int bytes, int stepBytes, int stepMs, bool writesAdd, bool widenLastGap)
{
    OutputQueue queue;
    queue.bytes = bytes;
    queue.stepBytes = stepBytes;
    queue.stepMs = stepMs;
    queue.writesAdd = writesAdd;
    queue.widenLastGap = widenLastGap;
    return queue;
}

int EmptyQueueAnswers(int fd)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().fds[fd].emptyQueueAnswers;
}

void SlowTrim(int ms)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().trimDelayMs = ms;
}

std::vector<int> Flushes(int fd)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().fds[fd].flushes;
}

void InterruptDrains(int fd, int times)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fds[fd].drainInterruptions = times;
}

int Drains(int fd)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().fds[fd].drains;
}

void PlanWrites(int fd, const std::vector<int>& plan)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fds[fd].writePlan = plan;
}

std::vector<std::size_t> WriteOffers(int fd)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().fds[fd].writeOffers;
}

void ZeroReads(int fd, int times)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fds[fd].zeroReads = times;
}

int EmptyReads(int fd)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().fds[fd].emptyReads;
}

int Polls(int fd)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().fds[fd].polls;
}

void FailPolls(int fd, int times, int error)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fds[fd].pollFailures = times;
    state().fds[fd].pollError = error;
}

// Begins at the real clock's current value, so the stepped readings carry on from earlier real
// ones.
void StepMonotonic(std::int64_t stepNs)
{
    struct timespec now;
    realClockGettime()(CLOCK_MONOTONIC, &now);
    t_monotonicStart = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    t_monotonicStep = stepNs;
    t_monotonicReadings = 0;
    t_monotonicStepping = true;
}

void StepWallClock(std::int64_t stepSeconds)
{
    t_wallStep = stepSeconds;
    t_wallReadings = 0;
}

int UsleepsOnThisThread()
{
    return t_usleeps;
}

int LoggerConstructions()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().loggerConstructions;
}

std::vector<std::string> LoggerEvents()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().loggerEvents;
}

} // namespace fake

// ---- the interposed calls ----

extern "C" int open64(const char* path, int flags, ...)
{
    REAL(open64);
    mode_t mode = 0;
    // A mode argument is passed along with O_CREAT; reading one that was not passed is undefined.
    if ((flags & O_CREAT) != 0)
    {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    std::string target = path;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Recorded before any failure or redirect, so the list shows the path asked for, including
        // opens that then fail.
        s.openedPaths.push_back(target);
        auto failure = s.openFailures.find(target);
        if (failure != s.openFailures.end() && failure->second > 0)
        {
            // FailOpen(path, 2) makes two opens fail and lets the third through. Failures are
            // checked first, so a path with both settings fails before it is redirected.
            --failure->second;
            errno = ENOENT;
            return -1;
        }
        auto redirect = s.openRedirects.find(target);
        // One lookup only: the new target is not looked up again, so redirects do not chain.
        if (redirect != s.openRedirects.end())
            target = redirect->second;
    }
    return real(target.c_str(), flags, mode);
}

extern "C" int system(const char* command)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    // A null command is recorded as an empty string, because a std::string cannot be built from
    // null.
    state().commands.push_back(command != nullptr ? command : "");
    return 0;
}

extern "C" int tcsetattr(int fd, int action, const struct termios* settings) __THROW
{
    REAL(tcsetattr);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Copies the settings before the real call, so they are listed even when that call fails.
        state().termios.push_back(*settings);
    }
    return real(fd, action, settings);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept
{
    using NothrowNew = void* (*)(std::size_t, const std::nothrow_t&);
    REAL_AS(NothrowNew, sizeof(std::size_t) == 8 ? "_ZnwmRKSt9nothrow_t" : "_ZnwjRKSt9nothrow_t");
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().failNothrowNew)
        {
            state().failNothrowNew = false;
            return nullptr;
        }
    }
    void* p = real(size, tag);
    t_lastNothrowNew = p;
    t_lastNothrowNewFreed = false;
    return p;
}

void* operator new(std::size_t size)
{
    using New = void* (*)(std::size_t);
    REAL_AS(New, sizeof(std::size_t) == 8 ? "_Znwm" : "_Znwj");
    while (g_trimming.load(std::memory_order_acquire))
    {
        const struct timespec wait = {0, 1000000L};
        nanosleep(&wait, nullptr);
    }
    if ((g_failElsewhere.load(std::memory_order_relaxed) && !t_failOwner) || (t_failAbove != 0 && size > t_failAbove))
    {
        ++g_failedAllocations;
        throw std::bad_alloc();
    }
    return real(size);
}

namespace
{
// Both forms of delete call this, since the compiler may pick either. It runs before the memory is
// released and only compares addresses.
void noteDelete(const void* p)
{
    if (p != nullptr && p == t_lastNothrowNew)
        t_lastNothrowNewFreed = true;
}
} // namespace

void operator delete(void* p) noexcept
{
    using Delete = void (*)(void*);
    REAL_AS(Delete, "_ZdlPv");
    noteDelete(p);
    real(p);
}

void operator delete(void* p, std::size_t size) noexcept
{
    using SizedDelete = void (*)(void*, std::size_t);
    REAL_AS(SizedDelete, sizeof(std::size_t) == 8 ? "_ZdlPvm" : "_ZdlPvj");
    noteDelete(p);
    real(p, size);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) __THROWNL
{
    REAL(pthread_create);
    // Counts attempts, so a creation that is made to fail below is included.
    ++t_threadCreates;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().failThreadCreate)
        {
            state().failThreadCreate = false;
            // pthread functions return the error code itself and do not report through errno.
            return EAGAIN;
        }
    }
    const int result = real(thread, attr, body, arg);
    if (result == 0)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto& joined = state().joinedSinceCreated;
        // The system may give a new thread the id of one already joined. Without this erase, the
        // new thread's first join would be taken for a second one and refused.
        joined.erase(std::remove(joined.begin(), joined.end(), *thread), joined.end());
    }
    return result;
}

extern "C" int pthread_join(pthread_t thread, void** result)
{
    REAL(pthread_join);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().joined.push_back(thread);
        auto& again = state().joinedSinceCreated;
        if (std::find(again.begin(), again.end(), thread) != again.end())
        {
            ++state().secondJoins;
            return ESRCH; // a second join of one thread: undefined for the real call
        }
        again.push_back(thread);
    }
    return real(thread, result);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) __THROWNL
{
    REAL(pthread_mutex_lock);
    // Checked before anything else, and with no state lock, because taking that lock would come
    // back into this function.
    if (watched("pthread_mutex_lock"))
        return EINVAL;
    // The state's own mutex is passed over, so that the fakes' bookkeeping does not use up the gap
    // meant for the caller's lock.
    if (t_gapArmed && mutex != state().mutex.native_handle())
    {
        // Disarmed before the sleep, so one empty answer widens one gap.
        t_gapArmed = false;
        const struct timespec gap = {0, 500000000L};
        nanosleep(&gap, nullptr);
    }
    return real(mutex);
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex) __THROWNL
{
    REAL(pthread_mutex_unlock);
    // A mutex locked before watching began stays locked after this answer, so watching should not
    // start between a lock and its unlock.
    if (watched("pthread_mutex_unlock"))
        return EINVAL;
    return real(mutex);
}

extern "C" int tcflush(int fd, int queue) __THROW
{
    REAL(tcflush);
    if (watched("tcflush"))
    {
        errno = EBADF;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        FdState& f = state().fds[fd];
        f.flushes.push_back(queue);
        if (f.queueModelled && f.queue.flushEmpties && (queue == TCOFLUSH || queue == TCIOFLUSH))
        {
            modelQueued(f);
            f.queueBytes = 0;
        }
    }
    return real(fd, queue);
}

extern "C" int tcdrain(int fd)
{
    REAL(tcdrain);
    if (watched("tcdrain"))
    {
        errno = EBADF;
        return -1;
    }
    t_gapArmed = false; // the look and this wait came under one hold
    double hold = 0;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        FdState& f = state().fds[fd];
        ++f.drains;
        if (f.drainInterruptions > 0)
        {
            --f.drainInterruptions;
            errno = EINTR;
            return -1;
        }
        if (f.queueModelled && f.queue.transmitterHeld)
            hold = f.queue.drainHoldSeconds;
        else if (f.queueModelled && modelQueued(f) > 0)
            hold = f.queue.stepBytes > 0 ? -1 : f.queue.drainHoldSeconds;
    }
    if (hold < 0)
    {
        // A moving line: the wait ends when the last byte has left.
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(state().mutex);
                if (modelQueued(state().fds[fd]) <= 0)
                    return 0;
            }
            const struct timespec look = {0, 5000000L};
            nanosleep(&look, nullptr);
        }
    }
    if (hold > 0)
    {
        // Held until a signal, as the kernel's wait is while CTS is dropped; a hold that
        // no signal ends lets go after its time, so that a test of a fault fails and does
        // not hang.
        const struct timespec span = {static_cast<time_t>(hold),
                                      static_cast<long>((hold - static_cast<time_t>(hold)) * 1e9)};
        if (nanosleep(&span, nullptr) != 0)
        {
            errno = EINTR;
            return -1;
        }
        return 0;
    }
    return real(fd);
}

extern "C" int pthread_mutex_destroy(pthread_mutex_t* mutex) __THROW
{
    REAL(pthread_mutex_destroy);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Keeps the address for comparison; the mutex behind it must not be used through this
        // list.
        state().destroyed.push_back(mutex);
    }
    return real(mutex);
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    REAL_TIME64(ioctl, "__ioctl_time64");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (watched("ioctl"))
    {
        errno = EBADF;
        return -1;
    }
    if (request == TIOCOUTQ)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // find, unlike the index operator, adds no entry for a descriptor that no test has
        // modelled.
        auto modelled = state().fds.find(fd);
        if (modelled != state().fds.end() && modelled->second.queueModelled)
        {
            FdState& f = modelled->second;
            const long queued = modelQueued(f);
            *static_cast<int*>(arg) = static_cast<int>(queued);
            if (queued == 0)
            {
                ++f.emptyQueueAnswers;
                // Set on the thread that asked, and read by its next pthread_mutex_lock. Without
                // widenLastGap, an empty answer disarms it.
                t_gapArmed = f.queue.widenLastGap;
            }
            return 0;
        }
    }
    if (request == TIOCMGET)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().modem == State::eModemFail)
        {
            errno = EINVAL;
            return -1;
        }
        // In the real mode neither branch applies, and the request goes on to the device.
        if (state().modem == State::eModemBits)
        {
            *static_cast<int*>(arg) = state().modemBits;
            return 0;
        }
    }
    return real(fd, request, arg);
}

extern "C" ssize_t write(int fd, const void* data, size_t length)
{
    REAL(write);
    if (watched("write"))
    {
        errno = EBADF;
        return -1;
    }
    size_t pass = length;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto found = state().fds.find(fd);
        if (found != state().fds.end())
        {
            FdState& f = found->second;
            // Notes the full length the caller offered, before the plan shortens it.
            f.writeOffers.push_back(length);
            if (!f.writePlan.empty())
            {
                // With the plan {3, -EAGAIN} and writes of 10 bytes, the first passes 3 bytes on,
                // the second fails with EAGAIN and the third is passed on whole.
                int step = f.writePlan.front();
                f.writePlan.erase(f.writePlan.begin());
                if (step < 0)
                {
                    errno = -step;
                    return -1;
                }
                // An entry larger than the request changes nothing: a plan can shorten a write,
                // never lengthen it.
                if (static_cast<size_t>(step) < pass)
                    pass = static_cast<size_t>(step);
            }
        }
    }
    const ssize_t written = real(fd, data, pass);
    // Counts what the real write accepted, which may be less than it was given. The lock is taken
    // again here because it was not held during that write.
    if (written > 0)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto found = state().fds.find(fd);
        if (found != state().fds.end() && found->second.queueModelled && found->second.queue.writesAdd)
        {
            // Brings the queue up to date before adding. Otherwise steps that passed earlier would
            // also remove the new bytes, and an idle line would not start its step now.
            modelQueued(found->second);
            found->second.queueBytes += written;
        }
    }
    return written;
}

extern "C" ssize_t read(int fd, void* data, size_t length)
{
    REAL(read);
    if (watched("read"))
    {
        errno = EBADF;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto found = state().fds.find(fd);
        // A faked empty read leaves any waiting data in place for a later read.
        if (found != state().fds.end() && found->second.zeroReads > 0)
        {
            --found->second.zeroReads;
            ++found->second.emptyReads;
            return 0;
        }
    }
    ssize_t n = real(fd, data, length);
    // Real reads that return 0 are counted as well; errors, which return -1, are not.
    if (n == 0)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ++state().fds[fd].emptyReads;
    }
    return n;
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    REAL(poll);
    if (watched("poll"))
    {
        errno = EINVAL;
        return -1;
    }
    if (count >= 1)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        FdState& f = state().fds[fds[0].fd];
        ++f.polls;
        if (f.pollFailures > 0)
        {
            --f.pollFailures;
            errno = f.pollError;
            return -1;
        }
    }
    return real(fds, count, timeout);
}

#if defined(__GLIBC__)
extern "C" int malloc_trim(size_t pad) __THROW
{
    REAL(malloc_trim);
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        delayMs = state().trimDelayMs;
    }
    if (delayMs <= 0)
        return real(pad);
    g_trimming = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const int result = real(pad);
    g_trimming = false;
    return result;
}
#endif

#if CSERIALPORT_FAKE_MMAP
// With 64-bit file offsets on a 32-bit target the headers rename mmap to mmap64.
#if defined(__USE_FILE_OFFSET64) && __WORDSIZE == 32
#define MMAP_NAME "mmap64"
#else
#define MMAP_NAME "mmap"
#endif

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) __THROW
{
    using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
    REAL_AS(Mmap, MMAP_NAME);
    if ((flags & MAP_ANONYMOUS) != 0 && g_failElsewhere.load(std::memory_order_relaxed) && !t_failOwner)
    {
        ++g_failedAllocations;
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real(address, length, protection, flags, fd, offset);
}
#endif

extern "C" int usleep(useconds_t microseconds)
{
    REAL(usleep);
    // Counted before the watch check, so sleeps that are skipped while watching count too.
    ++t_usleeps;
    if (watched("usleep"))
        return 0;
    return real(microseconds);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) __THROW
{
    if (clock == CLOCK_MONOTONIC && t_monotonicStepping)
    {
        // The counter goes up first, so the first reading is already one step on. From 5000000000
        // ns with steps of 1000000, the third reading is 5003000000, split into 5 s and 3000000
        // ns.
        std::int64_t ns = t_monotonicStart + ++t_monotonicReadings * t_monotonicStep;
        now->tv_sec = static_cast<time_t>(ns / 1000000000);
        now->tv_nsec = static_cast<long>(ns % 1000000000);
        return 0;
    }
    int result = realClockGettime()(clock, now);
    // Other clocks and failed calls skip wallOffset, so they do not use up a wall-clock step.
    if (result == 0 && clock == CLOCK_REALTIME)
        now->tv_sec += static_cast<time_t>(wallOffset());
    return result;
}

extern "C" int gettimeofday(struct timeval* now, void* zone) __THROW
{
    REAL_TIME64(gettimeofday, "__gettimeofday64");
    int result = real(now, zone);
    // A failed call is neither shifted nor counted as a reading.
    if (result == 0)
        now->tv_sec += static_cast<time_t>(wallOffset());
    return result;
}

extern "C" time_t time(time_t* out) __THROW
{
    REAL_TIME64(time, "__time64");
    time_t now = real(nullptr) + static_cast<time_t>(wallOffset());
    if (out != nullptr)
        *out = now;
    return now;
}

// The logger's calls are reached only in a shared libkest, whose definitions these come
// before; a static one is linked into the test itself.
#ifndef CSERIALPORT_TESTS_STATIC
// new Kest::Logger(name): the complete-object constructor, called from outside the
// logging library; counted, then passed on.
extern "C" void countedLoggerConstructor(void* self, const char* name) __asm__("_ZN4Kest6LoggerC1EPKc");
extern "C" void countedLoggerConstructor(void* self, const char* name)
{
    using Constructor = void (*)(void*, const char*);
    REAL_AS(Constructor, "_ZN4Kest6LoggerC1EPKc");
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ++state().loggerConstructions;
        state().loggerEvents.push_back("create");
    }
    real(self, name);
}

// Kest::Logger::Init, reached through the logger's virtual table: notes whether the
// logger was stored before it was initialised.
extern "C" void countedLoggerInit(void* self) __asm__("_ZN4Kest6Logger4InitEv");
extern "C" void countedLoggerInit(void* self)
{
    using Init = void (*)(void*);
    REAL_AS(Init, "_ZN4Kest6Logger4InitEv");
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        const bool stored = static_cast<void*>(Kest::LoggerWrapper::m_pLogger) == self;
        state().loggerEvents.push_back(stored ? "init stored" : "init");
    }
    real(self);
}
#endif
