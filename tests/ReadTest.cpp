// SPDX-License-Identifier: MIT
// Read and IsReadEmpty: the 10 ms polls, the deadline on a clock that cannot be set,
// what a gone port still hands out, and readers on several threads.
#include "support/NamedCase.h"
#include "support/PortTest.h"
#include "support/ProcessUsage.h"

#include "serial/MutexLock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
const char kGoneAway[] = "CSerialPort::Read.  port has gone away";
} // namespace

using ReadTest = PortTest;

struct ReadCase
{
    const char* name;
    unsigned int present; // bytes in the buffer before the call
    unsigned int count;
    int timeout;
    unsigned int returned;
    int polls;
};

NAMED_CASE(ReadCase, name)

class ReadCases : public ReadTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(ReadCases, takes_the_oldest_bytes_after_the_polls_it_needs)
{
    const ReadCase& c = GetParam();
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const std::string sent = "0123456789";
    pty.Send(sent.substr(0, c.present));
    ASSERT_TRUE(WaitBuffered(*port, c.present));

    std::array<char, 16> buffer;
    buffer.fill('#');
    const auto start = Clock::now();
    const unsigned int n = port->Read(buffer.data(), c.count, c.timeout);
    const double elapsed = secondsSince(start);

    EXPECT_EQ(n, c.returned);
    EXPECT_EQ(std::string(buffer.data(), n), sent.substr(0, n));
    EXPECT_EQ(buffer[n], '#') << "nothing is written past the bytes returned";
    EXPECT_EQ(fake::UsleepsOnThisThread(), c.polls);
    if (c.polls > 0)
    {
        EXPECT_GE(elapsed, 0.010) << "every poll pauses 10 ms first, even when the bytes are there";
    }
    EXPECT_EQ(Buffered(*port), c.present - n);
    EXPECT_EQ(ReadAll(*port, c.present - n, 5), sent.substr(n, c.present - n)) << "the rest stays, in order";
}

INSTANTIATE_TEST_SUITE_P(
    Read, ReadCases,
    ::testing::Values(ReadCase{"count0", 5, 0, 0, 0, 1}, ReadCase{"negativeTimeout", 5, 3, -1, 0, 0},
                      ReadCase{"minTimeout", 5, 3, INT_MIN, 0, 0}, ReadCase{"moreThanAsked", 5, 3, 0, 3, 1},
                      ReadCase{"fewerAtTimeout0", 2, 5, 0, 2, 1}, ReadCase{"fewerAtTimeout9", 2, 5, 9, 2, 1},
                      ReadCase{"exactlyThere", 5, 5, 10000, 5, 1}, ReadCase{"emptyAtTimeout0", 0, 4, 0, 0, 1}),
    CaseName<ReadCase>);

namespace
{
void onTimer(int)
{
}
} // namespace

// A timer firing every millisecond at a handler without SA_RESTART ends each sleep of
// this thread early; the 10 ms pause before a look at the buffer still lasts 10 ms.
TEST_F(ReadTest, signals_do_not_cut_the_pause_before_a_poll)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    // The receive thread waits for the port lock, so it holds the buffer lock no more:
    // only the pause can make Read last.
    cserialport::CMutexLock held(port->m_pPrivate->m_portMutex);

    struct sigaction action = {};
    action.sa_handler = onTimer; // no SA_RESTART
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    struct sigevent toThisThread = {};
    toThisThread.sigev_notify = SIGEV_THREAD_ID;
    toThisThread.sigev_signo = SIGALRM;
    toThisThread._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer = {};
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &toThisThread, &timer), 0);
    const struct itimerspec every = {{0, 1000000}, {0, 1000000}};
    ASSERT_EQ(timer_settime(timer, 0, &every, nullptr), 0);
    char buffer[1];
    const auto start = Clock::now();
    const unsigned int n = port->Read(buffer, 1, 0);
    const double elapsed = secondsSince(start);
    timer_delete(timer);
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(n, 0u);
    EXPECT_GE(elapsed, 0.010);
    EXPECT_LT(elapsed, 2.0);
}

TEST_F(ReadTest, waits_out_its_timeout_when_too_few_bytes_come)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    char buffer[4];
    const auto start = Clock::now();
    EXPECT_EQ(port->Read(buffer, 4, 150), 0u);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.150);
    EXPECT_LT(elapsed, 3.0);
}

TEST_F(ReadTest, returns_once_the_count_has_arrived)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    // Taken before the device starts: its 100 ms pause may begin before Read is called.
    const auto start = Clock::now();
    std::thread device([&] {
        pty.Send("abc");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.Send("def");
    });
    char buffer[6];
    const unsigned int n = port->Read(buffer, 6, 20000);
    const double elapsed = secondsSince(start);
    device.join();
    EXPECT_EQ(std::string(buffer, n), "abcdef");
    EXPECT_GE(elapsed, 0.1);
    EXPECT_LT(elapsed, 10.0);
}

TEST_F(ReadTest, a_time_left_of_exactly_zero_gets_one_more_poll)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    fake::StepMonotonic(10 * 1000 * 1000); // each reading 10 ms on
    char buffer[4];
    EXPECT_EQ(port->Read(buffer, 4, 20), 0u);
    // Readings at +10 (deadline +30), +20, +30 (0 left: poll again), +40.
    EXPECT_EQ(fake::UsleepsOnThisThread(), 3);
}

TEST_F(ReadTest, the_longest_timeout_is_waited_out_in_full)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const std::int64_t day = 86400LL * 1000 * 1000 * 1000;
    fake::StepMonotonic(day); // each poll seems to take a day
    char buffer[4];
    EXPECT_EQ(port->Read(buffer, 4, INT_MAX), 0u);
    // INT_MAX ms is 24.86 days: polls at days 1..24 leave time, the 25th does not.
    EXPECT_EQ(fake::UsleepsOnThisThread(), 25);
}

TEST_F(ReadTest, setting_the_wall_clock_neither_stretches_nor_cuts_a_wait)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    char buffer[4];
    for (std::int64_t step : {3600, -3600})
    {
        fake::StepWallClock(step); // every wall-clock reading of this thread an hour further off
        const auto start = Clock::now();
        EXPECT_EQ(port->Read(buffer, 4, 150), 0u);
        const double elapsed = secondsSince(start);
        EXPECT_GE(elapsed, 0.150) << "step " << step;
        EXPECT_LT(elapsed, 3.0) << "step " << step;
    }
}

TEST_F(ReadTest, a_gone_port_hands_out_what_it_received_then_throws)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    pty.Send("abc");
    ASSERT_TRUE(WaitBuffered(*port, 3));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return port->m_bPortGone.load(); }, kDeathUpperBound));
    Log().Clear();

    char buffer[8] = {};
    EXPECT_FALSE(port->IsReadEmpty());
    EXPECT_EQ(port->Read(buffer, 2, 1000), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(port->Read(buffer, 8, -1), 1u);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(fake::UsleepsOnThisThread(), 0) << "no pause while bytes are handed out";
    EXPECT_TRUE(LinesOf(kGoneAway).empty());

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            port->Read(buffer, 1, 1000);
            ADD_FAILURE() << "Read on an emptied gone port must throw";
        }
        catch (const std::string& error)
        {
            EXPECT_EQ(error, "port gone");
        }
    }
    auto lines = LinesOf(kGoneAway);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(fake::UsleepsOnThisThread(), 0);
}

TEST_F(ReadTest, a_port_that_dies_during_a_read_ends_that_read_normally)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    pty.Send("z");
    ASSERT_TRUE(WaitBuffered(*port, 1));
    pty.CloseMaster();
    char buffer[4];
    const auto start = Clock::now();
    EXPECT_EQ(port->Read(buffer, 4, 2500), 1u); // the port dies about 1 s in
    EXPECT_GE(secondsSince(start), 2.5);
    ASSERT_TRUE(WaitUntil([&] { return port->m_bPortGone.load(); }, kDeathUpperBound));
    EXPECT_THROW(port->Read(buffer, 4, 0), std::string);
}

TEST_F(ReadTest, two_readers_never_take_a_byte_twice_or_lose_one)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const std::size_t total = 16 * 1000;
    std::string sent;
    for (std::size_t i = 0; i < total; ++i)
        sent.push_back(static_cast<char>(i % 251));

    std::atomic<std::size_t> taken{0};
    std::string got[2];
    auto reader = [&](int which) {
        char buffer[64];
        const auto start = Clock::now();
        while (taken < total && secondsSince(start) < 30)
        {
            // Mostly time-outs with part of the count: both readers then remove what
            // they last saw, and the first may already have taken some of it.
            unsigned int n = port->Read(buffer, 64, 5);
            got[which].append(buffer, n);
            taken += n;
        }
    };
    std::thread first(reader, 0), second(reader, 1);
    for (std::size_t at = 0; at < total; at += 16)
        pty.Send(sent.substr(at, 16));
    first.join();
    second.join();

    EXPECT_EQ(got[0].size() + got[1].size(), total);
    std::string merged = got[0] + got[1];
    std::string expected = sent;
    std::sort(merged.begin(), merged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(merged == expected) << "every byte goes to exactly one reader";
}

TEST_F(ReadTest, is_read_empty_looks_at_the_buffer_then_the_device)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    EXPECT_TRUE(port->IsReadEmpty());

    pty.Send("q");
    ASSERT_TRUE(WaitBuffered(*port, 1));
    EXPECT_FALSE(port->IsReadEmpty()) << "a byte in the buffer";

    char byte;
    ASSERT_EQ(port->Read(&byte, 1, 0), 1u);
    {
        // With the port lock held the receive thread cannot take the next byte.
        cserialport::CMutexLock hold(port->m_pPrivate->m_portMutex);
        pty.Send("r");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Buffered(*port), 0u);
        EXPECT_FALSE(port->IsReadEmpty()) << "a byte still in the device";
        fake::FailPolls(port->m_fd, 1, EBADF);
        EXPECT_TRUE(port->IsReadEmpty()) << "a failed query answers empty";
    }
    EXPECT_EQ(ReadAll(*port, 1, 5), "r");
}

// A burst that nobody reads grows the input buffer; once Read has taken it all, the
// memory goes back to the system: a device with little RAM does not stay at its peak.
TEST_F(ReadTest, a_burst_gives_its_memory_back_once_read)
{
    if (!ResidentMemoryIsMeaningful())
        GTEST_SKIP() << "resident memory is the sanitizer's or the emulator's here";
    constexpr std::size_t kBurst = 64u << 20;
    auto byteAt = [](std::size_t i) { return static_cast<char>((i * 7 + i / 4093) & 0xff); };
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const long before = ProcessUsage::Now().residentKiB;
    std::thread sender([&] {
        std::string piece(1u << 20, '\0');
        for (std::size_t at = 0; at < kBurst; at += piece.size())
        {
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = byteAt(at + i);
            pty.Send(piece);
        }
    });
    sender.join();
    CSerialPort::Private& state = *port->m_pPrivate;
    ASSERT_TRUE(WaitUntil(
        [&] {
            cserialport::CMutexLock lock(state.m_bufferMutex);
            return state.m_buffer.size() == kBurst;
        },
        120))
        << "the burst did not arrive whole";
    const long holding = ProcessUsage::Now().residentKiB;

    std::vector<char> chunk(4u << 20);
    std::size_t got = 0;
    bool same = true;
    while (got < kBurst)
    {
        const unsigned int n = port->Read(chunk.data(), static_cast<unsigned int>(chunk.size()), 0);
        ASSERT_GT(n, 0u) << "Read stopped after " << got << " bytes";
        for (unsigned int i = 0; i < n && same; ++i)
            same = chunk[i] == byteAt(got + i);
        got += n;
    }
    EXPECT_TRUE(same) << "the burst came back changed";
    const long after = ProcessUsage::Now().residentKiB;
    std::printf("resident: %ld KiB before, %ld KiB holding the burst, %ld KiB once it was read\n", before, holding,
                after);
    EXPECT_GT(holding - before, 32L << 10) << "the burst never was in memory: the check shows nothing";
    EXPECT_LT(after - before, 16L << 10) << "the burst's memory stayed with the process";
}

// The memory a burst leaves goes back without a trim of the process's heap. Where the
// process's threads share one malloc arena (here modelled: a trim holds it for 1 s), such
// a trim stops every allocation meanwhile, and the receive thread allocates with the
// buffer lock held: reception and IsReadEmpty would wait for it.
TEST_F(ReadTest, a_bursts_memory_goes_back_without_stopping_reception_in_a_shared_malloc_arena)
{
    constexpr std::size_t kBurst = 2u << 20; // past the 1 MiB after which the buffer is replaced
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    std::thread sender([&] { pty.Send(std::string(kBurst, 'b')); });
    sender.join();
    ASSERT_TRUE(WaitBuffered(*port, kBurst, 120)) << "the burst did not arrive whole";

    fake::SlowTrim(6000);
    std::atomic<bool> going{true};
    double longest = 0;
    std::thread asker([&] {
        while (going)
        {
            const auto asked = Clock::now();
            port->IsReadEmpty();
            longest = std::max(longest, secondsSince(asked));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const std::string piece(100, 's');
    std::size_t streamed = 0;
    // Input goes on coming meanwhile, for the receive thread to store. It is written past
    // the test's own write(), which allocates as it records what it sees.
    std::thread streamer([&] {
        while (going)
        {
            if (syscall(SYS_write, pty.Master(), piece.data(), piece.size()) > 0)
                streamed += piece.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // One Read takes all there is, the streamed bytes that came so far too, and so
    // empties the buffer.
    std::vector<char> chunk(2 * kBurst);
    const unsigned int got = port->Read(chunk.data(), static_cast<unsigned int>(chunk.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    going = false;
    asker.join();
    streamer.join();
    ASSERT_GE(got, kBurst);
    EXPECT_TRUE(std::all_of(chunk.begin(), chunk.begin() + kBurst, [](char c) { return c == 'b'; }));
    const std::size_t early = got - kBurst;
    EXPECT_TRUE(std::all_of(chunk.begin() + kBurst, chunk.begin() + got, [](char c) { return c == 's'; }));
    EXPECT_EQ(ReadAll(*port, streamed - early, 10), std::string(streamed - early, 's')) << "input was lost";
    // Well below the trim's 6 s, which a call held up by it waits in full; one receive
    // cycle in practice, 0.62 s seen on a board starved by the machine's other work and
    // 1.39 s under valgrind on a busy 2-core machine.
    EXPECT_LT(longest, 3.0) << "IsReadEmpty waited for a trim of the heap";
}
