// SPDX-License-Identifier: MIT
// The receive thread: moving input into the buffer, stopping, and finding a dead
// device (a pty whose master has been closed reads as end-of-file).
#include "support/Forked.h"
#include "support/LogFormats.h"
#include "support/PortTest.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
const char kPortDied[] = "CSerialPort::Private::receiveFunction PORT DIED";
const char kOutOfMemory[] = "CSerialPort::Private::receiveFunction out of memory, %u bytes dropped";

// 101 empty reads, each followed by a 10 ms pause.
constexpr double kDeathLowerBound = 1.0;
} // namespace

using ReceiveTest = PortTest;

TEST_F(ReceiveTest, every_byte_value_arrives_in_order_also_many_more_than_one_read_takes)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const std::string sent = AllBytes(20);
    pty.Send(sent);
    const std::string got = ReadAll(*port, sent.size(), 20);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost, changed or reordered";
}

namespace
{
// Sends 1 KiB chunks of 'x' until `failedChunks` of them met a failed allocation on the
// receive thread; the buffer stores chunks while the memory it has still holds them.
// Answers the bytes sent, 0 when no allocation failed within 512 chunks.
std::size_t SendUntilAllocationsFail(Pty& pty, CSerialPort& port, int failedChunks)
{
    const std::string chunk(1024, 'x'); // more than the buffer's last block can still take
    std::size_t sent = 0;
    for (int failed = 0; failed < failedChunks;)
    {
        if (sent >= 512 * chunk.size())
            return 0;
        const int failures = fake::FailedAllocations();
        const std::size_t buffered = PortTest::Buffered(port);
        pty.Send(chunk);
        sent += chunk.size();
        if (!PortTest::WaitUntil(
                [&] {
                    return fake::FailedAllocations() > failures || PortTest::Buffered(port) >= buffered + chunk.size();
                },
                10))
            return 0;
        failed += fake::FailedAllocations() > failures ? 1 : 0;
    }
    return sent;
}
} // namespace

// The input buffer has no limit, so a program that never reads can run out of memory.
// While allocations fail on the receive thread, whole chunks are dropped; the thread
// lives on, says once how much the run of failures cost, and stores what comes later.
TEST_F(ReceiveTest, chunks_that_find_no_memory_are_dropped_and_reported_once_and_later_bytes_arrive)
{
    if (!fake::AllocationsOfSystemMemoryFail())
        GTEST_SKIP() << "the buffer's memory comes from mmap, which cannot be made to fail under ThreadSanitizer";
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    pty.Send("before");
    ASSERT_TRUE(WaitBuffered(*port, 6));

    fake::FailAllocationsElsewhere(true);
    const std::size_t sent = SendUntilAllocationsFail(pty, *port, 4);
    ASSERT_GT(sent, 0u) << "no allocation failed, or a chunk neither arrived nor failed";
    fake::FailAllocationsElsewhere(false);
    EXPECT_TRUE(port->m_pPrivate->m_bRunning);
    EXPECT_FALSE(port->m_bPortGone);

    pty.Send("after");
    ASSERT_TRUE(Log().WaitFor(kOutOfMemory, 10));
    std::string got;
    ASSERT_TRUE(WaitUntil(
        [&] {
            got += ReadAll(*port, 64 * 1024, 0.2);
            return got.size() >= 11 && got.compare(got.size() - 5, 5, "after") == 0;
        },
        10))
        << got.size() << " bytes";
    ASSERT_EQ(got.compare(0, 6, "before"), 0);
    const std::size_t kept = got.size() - 11;
    EXPECT_EQ(got.substr(6, kept), std::string(kept, 'x'));

    const auto reports = LinesOf(kOutOfMemory);
    ASSERT_EQ(reports.size(), 1u) << "one line for the whole run of failed chunks";
    EXPECT_EQ(reports[0].level, 1);
    const std::size_t dropped = sent - kept;
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(reports[0].text,
              "CSerialPort::Private::receiveFunction out of memory, " + std::to_string(dropped) + " bytes dropped");
}

// A logger that throws on every line of the receive thread, as one that allocates while
// memory is short or whose sink failed may: each throw costs that line and nothing else.
class CThrowingLogger : public Kest::Logger
{
public:
    CThrowingLogger() : Kest::Logger("throwing") {}
    void Log(int /*level*/, const char* format, ...) override
    {
        if (std::strncmp(format, "PIDLOG", 6) != 0 && std::strstr(format, "receiveFunction") == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_thrown.push_back(format);
        }
        throw std::runtime_error("the log's sink failed");
    }
    bool Threw(const std::string& format)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_thrown.begin(), m_thrown.end(), format) != m_thrown.end();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_thrown;
};

// An exception that left the receive thread would end the program in std::terminate, so
// the body runs in a forked copy: a fault fails this test and no other.
TEST_F(ReceiveTest, a_logger_that_throws_on_the_receive_thread_costs_its_lines_and_nothing_else)
{
    const ForkedResult result = RunForked(
        [] {
            CThrowingLogger logger;
            // The forked copy ends with this function: the logger outlives its use.
            // cppcheck-suppress danglingLifetime
            Kest::LoggerWrapper::m_pLogger = &logger;
            std::string faults;
            {
                Pty pty;
                auto port = Open(pty);
                if (!port->m_bOpen)
                    return std::string("did not open");
                pty.Send("before"); // the thread is in its cycles
                if (ReadAll(*port, 6, 5) != "before")
                    faults += "bytes did not arrive; ";
                fake::FailAllocationsElsewhere(true); // a chunk is dropped, then reported
                if (fake::AllocationsOfSystemMemoryFail() && SendUntilAllocationsFail(pty, *port, 1) == 0)
                    faults += "no allocation failed; ";
                fake::FailAllocationsElsewhere(false);
                pty.Send("hello");
                const std::string got = ReadAll(*port, 64 * 1024, 3);
                if (got.size() < 5 || got.compare(got.size() - 5, 5, "hello") != 0)
                    faults += "later bytes did not arrive; ";
            } // the stop line
            {
                Pty pty;
                auto port = Open(pty);
                pty.CloseMaster();
                if (!WaitUntil([&] { return port->m_bPortGone.load(); }, kDeathUpperBound))
                    faults += "the death was not declared; ";
                if (!WaitUntil([&] { return !port->m_pPrivate->m_bRunning; }, 10))
                    faults += "the thread did not end; ";
            } // the stop request joins it
            for (const char* format : {kThreadStart, kOutOfMemory, kThreadStop, kPortDied})
            {
                if (std::strcmp(format, kOutOfMemory) == 0 && !fake::AllocationsOfSystemMemoryFail())
                    continue; // no chunk could be made to fail
                if (!logger.Threw(format))
                    faults += std::string("no throw at \"") + format + "\"; ";
            }
            return faults.empty() ? std::string("ok") : faults;
        },
        120);
    EXPECT_EQ(result.status, 0) << "the program ended: " << result.output;
    EXPECT_EQ(result.output, "ok");
}

TEST_F(ReceiveTest, a_stop_while_the_thread_waits_returns_within_one_cycle_with_the_stop_line_last)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    ASSERT_TRUE(Log().WaitFor(kThreadStart, 5));
    const int threads = ThreadsInProcess();
    const auto start = Clock::now();
    port.reset();
    // The rest of one 10 ms wait and the 100 us pause; a stop that waited for anything
    // more (a second wait, a sleep) would take far longer than this.
    EXPECT_LT(secondsSince(start), 0.2);
    EXPECT_TRUE(WaitUntil([&] { return ThreadsInProcess() == threads - 1; }, 10)) << ThreadsInProcess() << " threads";
    EXPECT_EQ(Log().Lines().back().format, kThreadStop);
}

TEST_F(ReceiveTest, a_dead_device_is_declared_gone_at_its_101st_empty_read)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const int fd = port->m_fd;
    const auto start = Clock::now();
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return port->m_bPortGone.load(); }, kDeathUpperBound));
    EXPECT_GE(secondsSince(start), kDeathLowerBound);
    ASSERT_TRUE(WaitUntil([&] { return !port->m_pPrivate->m_bRunning.load(); }, 5));
    EXPECT_EQ(fake::EmptyReads(fd), 101);

    auto died = LinesOf(kPortDied);
    ASSERT_EQ(died.size(), 1u);
    EXPECT_EQ(died[0].level, 1);
    EXPECT_TRUE(LinesOf(kThreadStop).empty()) << "a thread that ends on a dead device writes no stop line";

    // The locks are free, so everything but Read still runs.
    EXPECT_FALSE(port->IsReadEmpty()) << "a device at end-of-file reports input";
    EXPECT_FALSE(port->IsBusy());
    EXPECT_FALSE(port->IsRngSet());
    EXPECT_TRUE(port->SendBreak(0));
    port->Flush();
    port->Drain();
    port->Write(nullptr, 0);
    char byte;
    EXPECT_THROW(port->Read(&byte, 1, 0), std::string);
}

TEST_F(ReceiveTest, empty_reads_count_only_when_consecutive)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const int fd = port->m_fd;
    for (const char* byte : {"x", "y"})
    {
        fake::ZeroReads(fd, 100); // 100 in a row, then the byte is read for real
        const int before = fake::EmptyReads(fd);
        pty.Send(byte);
        EXPECT_EQ(ReadAll(*port, 1, 20), byte);
        EXPECT_EQ(fake::EmptyReads(fd) - before, 100);
    }
    EXPECT_FALSE(port->m_bPortGone);
    EXPECT_TRUE(port->m_pPrivate->m_bRunning);
}

TEST_F(ReceiveTest, each_port_counts_its_own_empty_reads)
{
    Pty healthy, dying;
    auto alive = Open(healthy);
    auto dead = Open(dying);
    ASSERT_TRUE(alive->m_bOpen && dead->m_bOpen);
    dying.CloseMaster();
    // The healthy port times out every 10 ms; that must not keep the dead one alive.
    ASSERT_TRUE(WaitUntil([&] { return dead->m_bPortGone.load(); }, kDeathUpperBound));
    EXPECT_EQ(fake::EmptyReads(dead->m_fd), 101);
    EXPECT_FALSE(alive->m_bPortGone);
    healthy.Send("still here");
    EXPECT_EQ(ReadAll(*alive, 10, 10), "still here");
}

TEST_F(ReceiveTest, two_dying_ports_each_need_101_empty_reads_of_their_own)
{
    Pty first, second;
    auto a = Open(first);
    auto b = Open(second);
    ASSERT_TRUE(a->m_bOpen && b->m_bOpen);
    first.CloseMaster();
    second.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return a->m_bPortGone && b->m_bPortGone; }, kDeathUpperBound));
    ASSERT_TRUE(WaitUntil([&] { return !a->m_pPrivate->m_bRunning && !b->m_pPrivate->m_bRunning; }, 5));
    EXPECT_EQ(fake::EmptyReads(a->m_fd), 101);
    EXPECT_EQ(fake::EmptyReads(b->m_fd), 101);
}

TEST_F(ReceiveTest, a_thread_that_ended_on_a_dead_device_is_joined_and_its_locks_destroyed)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const int threads = ThreadsInProcess() - 1; // without the receive thread
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !port->m_pPrivate->m_bRunning.load() && port->m_bPortGone; }, kDeathUpperBound));
    const pthread_t thread = port->m_pPrivate->m_thread;
    const void* portLock = &port->m_pPrivate->m_portMutex;
    const void* bufferLock = &port->m_pPrivate->m_bufferMutex;
    const void* callerLock = port->m_pPrivate->m_callerLock.Mutex();

    const auto start = Clock::now();
    port.reset();
    EXPECT_LT(secondsSince(start), 2.0);
    auto joined = fake::JoinedThreads();
    EXPECT_GE(std::count_if(joined.begin(), joined.end(), [&](pthread_t t) { return pthread_equal(t, thread); }), 1);
    EXPECT_EQ(fake::SecondJoins(), 0) << "a thread joined twice";
    auto destroyed = fake::DestroyedMutexes();
    EXPECT_EQ(std::count(destroyed.begin(), destroyed.end(), portLock), 1);
    EXPECT_EQ(std::count(destroyed.begin(), destroyed.end(), bufferLock), 1);
    EXPECT_EQ(std::count(destroyed.begin(), destroyed.end(), callerLock), 1);
    // The system removes an ended thread's task shortly after the join (later still
    // under emulation).
    EXPECT_TRUE(WaitUntil([&] { return ThreadsInProcess() == threads; }, 10)) << ThreadsInProcess() << " threads";
}

// Descriptors past the 1,024 that select() could hold.
TEST_F(ReceiveTest, a_descriptor_above_1024_carries_data_and_still_finds_a_dead_device)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit saved = limit;
    if (limit.rlim_cur < 1200)
    {
        limit.rlim_cur = std::max<rlim_t>(1200, std::min<rlim_t>(limit.rlim_max, 4096));
        if (limit.rlim_max < limit.rlim_cur)
            limit.rlim_max = limit.rlim_cur; // needs CAP_SYS_RESOURCE
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << "cannot raise the descriptor limit";
    }
    std::vector<int> fillers;
    for (int fd = dup(0); fd >= 0 && fd < 1100; fd = dup(0))
        fillers.push_back(fd);

    {
        Pty pty;
        auto port = Open(pty);
        ASSERT_TRUE(port->m_bOpen);
        EXPECT_GE(port->m_fd, 1024);
        EXPECT_TRUE(port->IsReadEmpty());
        pty.Send("high");
        EXPECT_EQ(ReadAll(*port, 4, 10), "high");
        char out[] = "back";
        port->Write(out, 4);
        EXPECT_EQ(pty.Receive(4, std::chrono::seconds(5)), "back");
        pty.CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return port->m_bPortGone.load(); }, kDeathUpperBound));
        EXPECT_FALSE(port->IsReadEmpty());
    }
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}
