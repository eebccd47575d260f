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

// operator new(size_t): while failing elsewhere, every call from a thread other than
// the one that asked throws std::bad_alloc (counted); FailAllocationsAbove makes calls
// of this thread for more than `bytes` throw. LastNothrowNew is the address the latest
// nothrow new of this thread returned, and whether this thread's operator delete has
// freed it since.
void FailAllocationsElsewhere(bool fail);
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
// joined is not joined again (the call answers ESRCH), so a double join shows in the
// list instead of crashing.
std::vector<pthread_t> JoinedThreads();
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

// ioctl(TIOCOUTQ) on fd: answers `bytes` queued, one byte fewer for every
// `shrinkEveryMs` since this call (0: the queue never shrinks), as a line held by flow
// control or crawling at a low speed would. tcdrain on fd then sleeps until a signal or
// `drainHoldSeconds` (0: no hold), as the kernel's does while CTS is dropped.
void HoldOutputQueue(int fd, int bytes, int shrinkEveryMs, double drainHoldSeconds);
// tcflush on fd: the queue argument of every call.
std::vector<int> Flushes(int fd);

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
