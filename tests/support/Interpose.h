// SPDX-License-Identifier: MIT
// Call interposition for tests: the test executable defines these system and library
// calls itself, so libcserialport's calls reach them first. Each passes the call on
// to the real one unless a test has told it to fake that call. Everything is reset
// by fake::Reset(); clocks and counters marked "this thread" apply only to the
// thread that set them.
#ifndef CSERIALPORT_TESTS_INTERPOSE_H
#define CSERIALPORT_TESTS_INTERPOSE_H

#include <cstdint>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <vector>

namespace fake
{

void Reset();

// open64: the next `times` opens of `path` fail with ENOENT; opens of `from` open `to`.
void FailOpen(const std::string& path, int times);
void RedirectOpen(const std::string& from, const std::string& to);
std::vector<std::string> OpenedPaths(); // every path asked for, in order

// system: never runs anything; records the command and answers 0.
std::vector<std::string> SystemCommands();

// tcsetattr: the records handed to it, in order (the real call is still made).
std::vector<struct termios> TermiosApplied();

// operator new(size_t, nothrow_t): the next call yields null.
void FailNextNothrowNew();

// operator new(size_t), and mmap of anonymous memory: while failing elsewhere, every
// call from a thread other than the one that asked fails (operator new throws
// std::bad_alloc, mmap answers MAP_FAILED with ENOMEM; both counted); FailAllocationsAbove makes calls
// of this thread for more than `bytes` throw. LastNothrowNew is the address the latest
// nothrow new of this thread returned, and whether this thread's operator delete has
// freed it since.
void FailAllocationsElsewhere(bool fail);
bool AllocationsOfSystemMemoryFail(); // mmap too: not under ThreadSanitizer
int FailedAllocations();
void FailAllocationsAbove(std::size_t bytes);
const void* LastNothrowNew();
bool LastNothrowNewWasFreed();

// Calls a port makes on its device or its locks: while watching, this thread's calls
// of pthread_mutex_lock and _unlock, poll, ioctl, tcflush, tcdrain, read, write and
// usleep are recorded by name and answered with a failure, never reaching the real call.
void WatchPortCalls(bool watch);
std::vector<std::string> PortCallsOnThisThread();

// pthread_create: the next call fails with EAGAIN. Creations from this thread.
void FailNextThreadCreate();
int ThreadCreatesOnThisThread();

// pthread_join and pthread_mutex_destroy: what they were called on. A thread already
// joined is not joined again (the call answers ESRCH, counted by SecondJoins), so a
// double join shows instead of crashing. (A thread created later may reuse an ended
// one's id: its join is no second one.)
std::vector<pthread_t> JoinedThreads();
int SecondJoins();
std::vector<const void*> DestroyedMutexes();

// ioctl(TIOCMGET): answer with these bits, or fail with EINVAL; otherwise the real call.
void SetModemBits(int bits);
void FailModemStatus();

// write on fd: each entry of the plan takes one call: N >= 0 lets at most N bytes
// through to the real write; -E fails with errno E (-EAGAIN, -EIO, ...) without
// writing. After the plan, real writes.
void PlanWrites(int fd, const std::vector<int>& plan);
std::vector<std::size_t> WriteOffers(int fd); // length asked for by each call on fd

// tcdrain on fd: the next `times` calls fail with EINTR without waiting; Drains counts
// every call on fd.
void InterruptDrains(int fd, int times);
int Drains(int fd);

// A model of fd's output queue in the driver, which ioctl(TIOCOUTQ) answers from. It
// starts with `bytes` queued, and `stepBytes` leave together every `stepMs` (a line
// sending byte by byte, or a UART refilling its FIFO whole); with stepBytes 0 the line
// is held (flow control, XOFF) and nothing leaves. A queue that was empty starts its
// next step when bytes come. tcdrain on fd waits while the queue holds bytes: until it
// is empty on a moving line, on a held one until a signal or drainHoldSeconds (so that a
// test of a fault fails and does not hang), as the kernel's wait does.
struct OutputQueue
{
    int bytes = 0;
    int stepBytes = 0;
    int stepMs = 0;
    bool writesAdd = false; // bytes that write lets through on fd join the queue
    double drainHoldSeconds = 20;
    // The thread whose TIOCOUTQ found the queue empty waits 500 ms before it next takes a
    // lock (unless it calls tcdrain first): a Write from another thread then lands in
    // whatever gap that look leaves before the wait it leads to.
    bool widenLastGap = false;
    // The transmitter holds bytes that the queue no longer counts (a UART's FIFO, a USB
    // adapter's own buffer, with CTS dropped): tcdrain waits as on a held line, also
    // while TIOCOUTQ reads 0.
    bool transmitterHeld = false;
    // tcflush of the output (TCOFLUSH, TCIOFLUSH) empties the queue.
    bool flushEmpties = false;
};
void ModelOutputQueue(int fd, const OutputQueue& queue);
// A queue of `bytes` leaving `stepBytes` every `stepMs` (0, 0: held), the rest as given.
OutputQueue QueueOf(int bytes, int stepBytes, int stepMs, bool writesAdd = false, bool widenLastGap = false);
int EmptyQueueAnswers(int fd); // TIOCOUTQ answers of an empty queue on fd
// tcflush on fd: the queue argument of every call.
std::vector<int> Flushes(int fd);

// malloc_trim: holds the process's one malloc arena for `ms` before the real call, as
// trimming a large heap does where every thread shares one arena (glibc's
// glibc.malloc.arena_max=1, or more threads than its arena limit): meanwhile every
// operator new, of any thread, waits for it.
void SlowTrim(int ms);

// read on fd: the next `times` reads answer 0 without reading. EmptyReads counts
// every read on fd that answered 0, faked or real.
void ZeroReads(int fd, int times);
int EmptyReads(int fd);

// poll with fds[0].fd == fd: count calls; the next `times` fail with errno `error`.
int Polls(int fd);
void FailPolls(int fd, int times, int error);

// Clocks of this thread. CLOCK_MONOTONIC: the k-th reading after this call answers
// start + k * stepNs. Wall clock (time, gettimeofday, CLOCK_REALTIME): every reading
// jumps a further stepSeconds ahead of the real time.
void StepMonotonic(std::int64_t stepNs);
void StepWallClock(std::int64_t stepSeconds);

// usleep calls made by this thread.
int UsleepsOnThisThread();

// Kest::Logger objects constructed by new Kest::Logger(name) outside a subclass, and
// the calls of Kest::Logger::Init: "create" and "init" in the order they came, "init"
// marked "stored" when Kest::LoggerWrapper::m_pLogger already held that logger.
int LoggerConstructions();
std::vector<std::string> LoggerEvents();

} // namespace fake

#endif // CSERIALPORT_TESTS_INTERPOSE_H
