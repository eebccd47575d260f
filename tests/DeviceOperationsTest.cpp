// SPDX-License-Identifier: MIT
// Write, Flush, Drain, SendBreak and the modem lines, and what every operation does
// on a port that did not open.
#include "support/Forked.h"
#include "support/NamedCase.h"
#include "support/PortTest.h"

#include "serial/MutexLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/ioctl.h>
#include <thread>

namespace
{
// The window ends at the third whole-second boundary after the start (more than 2 s),
// and a wait begun just before it may last 3 s more.
constexpr double kWindowLowerBound = 2.0;
constexpr double kWindowUpperBound = 10.0;

void noteSignal(int)
{
}
} // namespace

using DeviceOperationsTest = PortTest;

TEST_F(DeviceOperationsTest, written_bytes_reach_the_device_in_order)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    std::string sent = AllBytes(20); // Write takes a char*
    auto received = std::async(std::launch::async, [&] { return pty.Receive(sent.size(), std::chrono::seconds(20)); });
    const auto start = Clock::now();
    port->Write(&sent[0], static_cast<unsigned int>(sent.size()));
    EXPECT_LT(secondsSince(start), 2.5) << "a device that takes everything ends the call early";
    EXPECT_TRUE(received.get() == sent);
}

TEST_F(DeviceOperationsTest, short_writes_and_eagain_continue_from_the_first_byte_not_taken)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    fake::PlanWrites(port->m_fd, {3, -EAGAIN, 0, 5});
    std::string sent = "abcdefghijklmnopqrst";
    const auto start = Clock::now();
    port->Write(&sent[0], 20);
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(fake::WriteOffers(port->m_fd), (std::vector<std::size_t>{20, 17, 17, 17, 12}));
    EXPECT_EQ(pty.Receive(20, std::chrono::seconds(5)), sent);
}

TEST_F(DeviceOperationsTest, a_count_of_zero_makes_one_write_of_nothing)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    char nothing = 0;
    port->Write(&nothing, 0);
    EXPECT_EQ(fake::WriteOffers(port->m_fd), std::vector<std::size_t>{0});
}

// The master never reads, so the pty's output queue fills and stays full.
TEST_F(DeviceOperationsTest,
       a_device_that_stops_taking_output_ends_the_write_with_its_window_whatever_the_wall_clock_does)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    std::string sent(1 << 20, 'w');
    fake::StepWallClock(3600);
    const auto start = Clock::now();
    port->Write(&sent[0], static_cast<unsigned int>(sent.size()));
    const double elapsed = secondsSince(start);
    EXPECT_GT(elapsed, kWindowLowerBound);
    EXPECT_LT(elapsed, kWindowUpperBound);
    port->Flush(); // drop the unsent rest, or the destructor would wait for it
    EXPECT_LT(pty.Receive(sent.size(), std::chrono::milliseconds(200)).size(), sent.size());
}

TEST_F(DeviceOperationsTest, failing_waits_are_repeated_until_the_window_ends)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    fake::FailPolls(port->m_fd, INT_MAX, EINTR);
    char data[] = "never";
    const auto start = Clock::now();
    port->Write(data, 5);
    const double elapsed = secondsSince(start);
    fake::FailPolls(port->m_fd, 0, 0);
    EXPECT_GT(elapsed, kWindowLowerBound);
    EXPECT_LT(elapsed, kWindowUpperBound);
    EXPECT_TRUE(fake::WriteOffers(port->m_fd).empty());
}

TEST_F(DeviceOperationsTest, a_signal_during_a_wait_starts_a_new_wait)
{
    struct sigaction action = {};
    action.sa_handler = noteSignal; // no SA_RESTART: the wait returns EINTR
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    std::string sent(1 << 20, 's');
    const int fd = port->m_fd;
    std::atomic<bool> done{false};
    double elapsed = 0;
    std::thread writer([&] {
        const auto start = Clock::now();
        port->Write(&sent[0], static_cast<unsigned int>(sent.size()));
        elapsed = secondsSince(start);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int pollsBefore = fake::Polls(fd);
    pthread_kill(writer.native_handle(), SIGUSR1);
    writer.join();
    sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_GT(elapsed, kWindowLowerBound) << "the interrupted wait did not end the call";
    EXPECT_LT(elapsed, kWindowUpperBound);
    EXPECT_GT(fake::Polls(fd), pollsBefore);
    port->Flush();
}

TEST_F(DeviceOperationsTest, a_write_that_gets_the_lock_after_its_window_makes_one_attempt)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    fake::PlanWrites(port->m_fd, {2});
    char data[] = "abcdefgh";
    std::promise<void> locked;
    std::thread holder([&] {
        cserialport::CMutexLock hold(port->m_pPrivate->m_portMutex);
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    });
    locked.get_future().wait();
    port->Write(data, 8);
    holder.join();
    EXPECT_EQ(fake::WriteOffers(port->m_fd), std::vector<std::size_t>{8});
    EXPECT_EQ(pty.Receive(8, std::chrono::milliseconds(500)), "ab");
}

TEST_F(DeviceOperationsTest, flush_keeps_what_the_buffer_already_holds)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    pty.Send("kept");
    ASSERT_TRUE(WaitBuffered(*port, 4));
    port->Flush();
    EXPECT_EQ(ReadAll(*port, 4, 5), "kept");
}

TEST_F(DeviceOperationsTest, drain_returns_once_the_output_has_been_taken)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    auto received = std::async(std::launch::async, [&] { return pty.Receive(5, std::chrono::seconds(10)); });
    char data[] = "drain";
    port->Write(data, 5);
    port->Drain();
    EXPECT_EQ(received.get(), "drain");
}

// A signal that interrupts the wait (a handler without SA_RESTART) does not end it: Drain
// and the destructor wait again.
TEST_F(DeviceOperationsTest, drain_and_the_destructor_wait_again_after_a_signal)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const int fd = port->m_fd;
    fake::InterruptDrains(fd, 1);
    port->Drain();
    EXPECT_EQ(fake::Drains(fd), 2);
    fake::InterruptDrains(fd, 1);
    port.reset();
    EXPECT_EQ(fake::Drains(fd), 4);
}

// A caller that writes without pause leaves the receive thread its cycles: while its
// Write waits for room, and between two Writes. The peer takes about 10 KB/s and sends
// 100 bytes every 10 ms, as a full-duplex link at a low rate would.
TEST_F(DeviceOperationsTest, a_continuous_writer_leaves_the_receive_thread_its_cycles)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const int flags = fcntl(pty.Master(), F_GETFL);
    ASSERT_EQ(fcntl(pty.Master(), F_SETFL, flags | O_NONBLOCK), 0);

    std::atomic<bool> stop{false};
    std::string handedOver;       // what the peer's writes took, in order
    std::size_t offered = 0;      // what the peer tried to send
    std::size_t peerReceived = 0; // what the writer's bytes reached the peer
    std::thread peer([&] {
        const std::string chunk = AllBytes(1).substr(0, 100);
        char drain[100];
        auto next = Clock::now();
        unsigned char counter = 0;
        while (!stop)
        {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            const ssize_t got = read(pty.Master(), drain, sizeof drain);
            if (got > 0)
                peerReceived += static_cast<std::size_t>(got);
            std::string bytes = chunk;
            bytes[0] = static_cast<char>(counter++); // a shift or a loss shows
            offered += bytes.size();
            const ssize_t taken = write(pty.Master(), bytes.data(), bytes.size());
            if (taken > 0)
                handedOver.append(bytes, 0, static_cast<std::size_t>(taken));
        }
    });
    std::thread writer([&] {
        std::string block(4096, 'w');
        while (!stop)
            port->Write(&block[0], static_cast<unsigned int>(block.size()));
    });
    std::string got;
    const auto start = Clock::now();
    while (secondsSince(start) < 5)
    {
        char buffer[4096];
        got.append(buffer, port->Read(buffer, sizeof buffer, 20));
    }
    stop = true;
    peer.join();
    got += ReadAll(*port, handedOver.size() - std::min(got.size(), handedOver.size()), 5);
    writer.join();

    std::printf("peer offered %zu bytes, handed over %zu, Read got %zu; the writer's bytes reaching the peer: %zu\n",
                offered, handedOver.size(), got.size(), peerReceived);
    EXPECT_GE(handedOver.size() * 10, offered * 9) << "the device's input stayed full: nobody read it";
    EXPECT_TRUE(got == handedOver) << "Read got " << got.size() << " of " << handedOver.size() << " bytes";
    EXPECT_GT(peerReceived, 10000u) << "the writer's bytes stopped reaching the peer";
}

// A line held by flow control or XOFF ends every wait: Drain gives up once the queue has
// not shrunk for 3 s, and while it waits the receive thread reads and a Flush runs; the
// destructor gives up the same way and discards what is left before it closes.
TEST_F(DeviceOperationsTest, a_held_line_ends_drain_and_the_destructor_and_input_goes_on)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const int fd = port->m_fd;
    fake::ModelOutputQueue(fd, fake::QueueOf(100, 0, 0)); // and none leave

    const auto start = Clock::now();
    auto drained = std::async(std::launch::async, [&] {
        port->Drain();
        return secondsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // Drain is waiting now
    pty.Send("during");
    EXPECT_EQ(ReadAll(*port, 6, 2.5), "during") << "input stopped while Drain waited";
    const auto flushStart = Clock::now();
    port->Flush();
    EXPECT_LT(secondsSince(flushStart), 1.0) << "Flush waited behind Drain";
    EXPECT_EQ(drained.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "Drain gave up early";
    const double drainSeconds = drained.get();
    EXPECT_GE(drainSeconds, 3.0);
    EXPECT_LT(drainSeconds, 10.0) << "Drain waited on the held line";
    auto gaveUp = LinesOf("CSerialPort::Drain gave up: %d bytes not sent");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0].level, 1);
    EXPECT_EQ(gaveUp[0].text, "CSerialPort::Drain gave up: 100 bytes not sent");
    EXPECT_EQ(fake::Drains(fd), 0) << "tcdrain was called on a queue that did not empty";

    const auto destroying = Clock::now();
    port.reset();
    const double destroySeconds = secondsSince(destroying);
    EXPECT_GE(destroySeconds, 3.0);
    EXPECT_LT(destroySeconds, 10.0) << "the destructor waited on the held line";
    const std::vector<int> flushes = fake::Flushes(fd);
    EXPECT_NE(std::find(flushes.begin(), flushes.end(), TCOFLUSH), flushes.end()) << "what was left stayed queued";
    EXPECT_EQ(LinesOf("CSerialPort::~CSerialPort gave up: %d bytes not sent").size(), 1u);
}

// Lines whose output leaves slowly, in steps or while other Writes fill the queue, and
// lines that are held. A moving line is waited for in full and never given up; a held
// one is given up within a bound that fits its speed (3 s at 2400 baud and above, three
// 128-byte FIFOs' time at 300: 12.8 s).
struct DrainLineCase
{
    const char* name;
    unsigned int speed;
    fake::OutputQueue queue; // a held line's bytes tell its "gave up" lines from the others'
    int writeBytes;          // another thread Writes this much during Drain's wait
    int writeAtMs;           // that long into it; -1: just after the queue first reads empty
    bool held;               // expected: given up (and, by the destructor, discarded)
    double atLeast;          // seconds the wait takes
    double below;
};

const std::vector<DrainLineCase>& drainLines()
{
    static const std::vector<DrainLineCase> lines = {
        {"held at 115200", 115200, fake::QueueOf(111, 0, 0), 0, 0, true, 3.0, 10.0},
        {"held at 300", 300, fake::QueueOf(113, 0, 0), 0, 0, true, 12.8, 30.0},
        // Old code: the Write landed between the look that found the queue empty and the
        // wait for the UART, and that wait then lasted as long as the line was held.
        {"held, a Write in the last gap", 115200, fake::QueueOf(0, 0, 0, true, true), 10, -1, false, 0.0, 2.5},
        {"300 baud byte by byte", 300, fake::QueueOf(100, 1, 33), 0, 0, false, 3.3, 20.0},
        {"300 baud, a 128-byte FIFO", 300, fake::QueueOf(128, 128, 4267), 0, 0, false, 4.2, 20.0},
        {"300 baud, a Write during the wait", 300, fake::QueueOf(60, 1, 33, true), 120, 500, false, 5.9, 20.0},
        {"one byte every 2 s", 115200, fake::QueueOf(2, 1, 2000), 0, 0, false, 4.0, 20.0},
    };
    return lines;
}

constexpr char kDrainGaveUp[] = "CSerialPort::Drain gave up: %d bytes not sent";
constexpr char kDestructorGaveUp[] = "CSerialPort::~CSerialPort gave up: %d bytes not sent";

// How many lines of this format said exactly this.
int linesSaying(const char* format, const std::string& text)
{
    const std::vector<LogLine> lines = PortTest::LinesOf(format);
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) { return l.text == text; }));
}

int outputDiscards(int fd)
{
    const std::vector<int> flushes = fake::Flushes(fd);
    return static_cast<int>(std::count(flushes.begin(), flushes.end(), TCOFLUSH));
}

// One line of the table: Drain on one port and, where no other thread writes, the
// destructor on another port with the same line, both from `start`.
struct DrainLineRun
{
    const DrainLineCase& line;
    Pty pty, closingPty;
    std::unique_ptr<CSerialPort> port, closing;
    int fd = -1, closingFd = -1;
    std::future<double> drained, destroyed;
    std::future<void> written; // another thread's Write, where the line has one

    DrainLineRun(const DrainLineCase& c, Clock::time_point start) : line(c)
    {
        port = PortTest::Open(pty, c.speed);
        fd = port->m_fd;
        fake::ModelOutputQueue(fd, c.queue);
        if (c.writeBytes == 0)
        {
            closing = PortTest::Open(closingPty, c.speed);
            closingFd = closing->m_fd;
            fake::ModelOutputQueue(closingFd, c.queue);
            destroyed = std::async(std::launch::async, [this, start] {
                closing.reset();
                return secondsSince(start);
            });
        }
        else
            written = std::async(std::launch::async, [this] {
                if (line.writeAtMs < 0)
                    PortTest::WaitUntil([this] { return fake::EmptyQueueAnswers(fd) > 0; }, 10.0);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(line.writeAtMs));
                std::string bytes(static_cast<std::size_t>(line.writeBytes), 'w');
                port->Write(&bytes[0], static_cast<unsigned int>(bytes.size()));
            });
        drained = std::async(std::launch::async, [this, start] {
            port->Drain();
            return secondsSince(start);
        });
    }
};

// Every line runs at once, each on ports of its own: the table takes as long as its
// longest line, not the sum of them (the boards run the suite one test at a time).
TEST_F(DeviceOperationsTest, drain_and_the_destructor_wait_while_bytes_leave_and_give_up_only_on_a_held_line)
{
    const auto start = Clock::now();
    std::vector<std::unique_ptr<DrainLineRun>> runs;
    for (const DrainLineCase& line : drainLines())
        runs.emplace_back(new DrainLineRun(line, start));
    int heldLines = 0;
    for (auto& run : runs)
    {
        const DrainLineCase& c = run->line;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run->port->m_bOpen);
        const double seconds = run->drained.get();
        EXPECT_GE(seconds, c.atLeast) << "Drain returned while bytes were still leaving";
        EXPECT_LT(seconds, c.below);
        EXPECT_EQ(outputDiscards(run->fd), 0) << "Drain discarded output";
        const std::string left = std::to_string(c.queue.bytes) + " bytes not sent";
        heldLines += c.held ? 1 : 0;
        EXPECT_EQ(linesSaying(kDrainGaveUp, "CSerialPort::Drain gave up: " + left), c.held ? 1 : 0);
        fake::ModelOutputQueue(run->fd, fake::OutputQueue()); // the port's end does not wait again
        if (run->closingFd < 0)
            continue;
        const double closingSeconds = run->destroyed.get();
        EXPECT_GE(closingSeconds, c.atLeast) << "the destructor closed while bytes were still leaving";
        EXPECT_LT(closingSeconds, c.below);
        EXPECT_EQ(outputDiscards(run->closingFd), c.held ? 1 : 0)
            << (c.held ? "a held line's output stayed" : "the destructor discarded output that was leaving");
        EXPECT_EQ(linesSaying(kDestructorGaveUp, "CSerialPort::~CSerialPort gave up: " + left), c.held ? 1 : 0);
    }
    EXPECT_EQ(LinesOf(kDrainGaveUp).size(), static_cast<std::size_t>(heldLines)) << "a line that moved was given up";
    EXPECT_EQ(LinesOf(kDestructorGaveUp).size(), static_cast<std::size_t>(heldLines))
        << "a line that moved was given up";
}

// What a failed write says decides what comes after it: only a device that is gone
// silences the port; a passing shortage is waited out within the call; any other error
// ends that call alone.
struct WriteErrorCase
{
    const char* name;
    int error;
    bool firstArrives; // the failed call still delivers its bytes, after waiting
    bool portSilenced; // later calls send nothing, and the failure is logged once
};

NAMED_CASE(WriteErrorCase, name)

class DeviceOperationsWriteErrors : public DeviceOperationsTest, public ::testing::WithParamInterface<WriteErrorCase>
{
};

TEST_P(DeviceOperationsWriteErrors, only_a_device_that_is_gone_silences_the_port)
{
    const WriteErrorCase& c = GetParam();
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    fake::PlanWrites(port->m_fd, {-c.error});
    char first[] = "abc";
    const auto start = Clock::now();
    port->Write(first, 3);
    EXPECT_LT(secondsSince(start), 2.5) << "the call waited out its window";
    if (c.firstArrives)
    {
        EXPECT_EQ(pty.Receive(3, std::chrono::seconds(5)), "abc");
    }
    char second[] = "def";
    port->Write(second, 3);
    const std::vector<LogLine> failed = LinesOf("CSerialPort::Write device failed %d");
    if (c.portSilenced)
    {
        EXPECT_EQ(pty.Receive(1, std::chrono::milliseconds(300)), "");
        port->Write(second, 3);
        EXPECT_EQ(fake::WriteOffers(port->m_fd).size(), 1u) << "a later call still wrote";
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, 1);
        EXPECT_EQ(failed[0].text, "CSerialPort::Write device failed " + std::to_string(c.error));
    }
    else
    {
        EXPECT_EQ(pty.Receive(3, std::chrono::seconds(5)), "def") << "a later call did not reach the device";
        EXPECT_TRUE(failed.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceOperations, DeviceOperationsWriteErrors,
    ::testing::Values(WriteErrorCase{"ENOBUFS", ENOBUFS, true, false}, WriteErrorCase{"ENOMEM", ENOMEM, true, false},
                      WriteErrorCase{"EFAULT", EFAULT, false, false}, WriteErrorCase{"EINVAL", EINVAL, false, false},
                      WriteErrorCase{"EIO", EIO, false, true}, WriteErrorCase{"ENXIO", ENXIO, false, true},
                      WriteErrorCase{"ENODEV", ENODEV, false, true}),
    CaseName<WriteErrorCase>);

// write() takes at most SSIZE_MAX bytes (on a 32-bit target, less than an unsigned int
// can ask for). The offer is refused here before anything is read from the buffer.
TEST_F(DeviceOperationsTest, no_write_is_offered_more_than_ssize_max)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    fake::PlanWrites(port->m_fd, {-EFAULT});
    char data = 'x';
    port->Write(&data, UINT_MAX);
    const std::vector<std::size_t> offers = fake::WriteOffers(port->m_fd);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_LE(offers[0], static_cast<std::size_t>(SSIZE_MAX));
    EXPECT_EQ(offers[0], std::min<std::size_t>(UINT_MAX, SSIZE_MAX));
}

TEST_F(DeviceOperationsTest, send_break_answers_true_and_sends_nothing)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    for (int duration : {0, 1, -1, INT_MAX, INT_MIN})
        EXPECT_TRUE(port->SendBreak(duration));
    EXPECT_EQ(pty.Receive(1, std::chrono::milliseconds(100)), "");
}

struct ModemCase
{
    const char* name;
    int bits; // -1: the status cannot be read
    bool busy;
    bool ring;
};

NAMED_CASE(ModemCase, name)

class DeviceOperationsModemLines : public DeviceOperationsTest, public ::testing::WithParamInterface<ModemCase>
{
};

TEST_P(DeviceOperationsModemLines, busy_follows_clear_to_send_and_ring_follows_the_ring_indicator)
{
    const ModemCase& c = GetParam();
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    if (c.bits < 0)
        fake::FailModemStatus();
    else
        fake::SetModemBits(c.bits);
    EXPECT_EQ(port->IsBusy(), c.busy);
    EXPECT_EQ(port->IsRngSet(), c.ring);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceOperations, DeviceOperationsModemLines,
    ::testing::Values(ModemCase{"both", TIOCM_CTS | TIOCM_RNG, true, true},
                      ModemCase{"ctsOnly", TIOCM_CTS | TIOCM_DSR, true, false},
                      ModemCase{"ringOnly", TIOCM_RNG | TIOCM_CD, false, true}, ModemCase{"dropped", 0, false, false},
                      ModemCase{"othersSet", TIOCM_DSR | TIOCM_CD | TIOCM_RTS | TIOCM_DTR, false, false},
                      ModemCase{"unreadable", -1, false, false}),
    CaseName<ModemCase>);

TEST_F(DeviceOperationsTest, a_pty_cannot_tell_its_modem_lines_so_both_answer_false)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    EXPECT_FALSE(port->IsBusy());
    EXPECT_FALSE(port->IsRngSet());
}

enum class Failure
{
    NoMemory,
    NotOpened,
    BadSpeed,
    ThreadNotStarted
};

void PrintTo(Failure failure, std::ostream* out)
{
    *out << static_cast<int>(failure);
}

class DeviceOperationsUnopened : public DeviceOperationsTest, public ::testing::WithParamInterface<Failure>
{
};

std::string failureName(const ::testing::TestParamInfo<Failure>& info)
{
    static const char* const names[] = {"NoMemory", "NoDevice", "BadSpeed", "ThreadNotStarted"};
    return names[static_cast<int>(info.param)];
}

struct Operation
{
    const char* name;
    std::function<std::string(CSerialPort&)> call; // the answer, as text
    const char* answer;
};

std::vector<Operation> operations()
{
    auto text = [](bool answer) { return std::string(answer ? "true" : "false"); };
    return {
        {"Read",
         [](CSerialPort& p) {
             char b[8] = {};
             return std::to_string(p.Read(b, 5, 1000));
         },
         "0"},
        {"Read without waiting",
         [](CSerialPort& p) {
             char b[8] = {};
             return std::to_string(p.Read(b, 5, -1));
         },
         "0"},
        {"IsReadEmpty", [=](CSerialPort& p) { return text(p.IsReadEmpty()); }, "true"},
        {"IsRngSet", [=](CSerialPort& p) { return text(p.IsRngSet()); }, "false"},
        {"Write",
         [](CSerialPort& p) {
             char d[] = "output";
             p.Write(d, 6);
             return std::string();
         },
         ""},
        {"Flush",
         [](CSerialPort& p) {
             p.Flush();
             return std::string();
         },
         ""},
        {"Drain",
         [](CSerialPort& p) {
             p.Drain();
             return std::string();
         },
         ""},
        {"SendBreak", [=](CSerialPort& p) { return text(p.SendBreak(0)); }, "false"},
        {"IsBusy", [=](CSerialPort& p) { return text(p.IsBusy()); }, "false"},
    };
}

// Such a port may lack its private state, its locks or its descriptor: every operation
// returns at once without a lock or a call on the device. Each runs in a forked copy of
// the test, so that one which uses a missing private state fails instead of crashing.
TEST_P(DeviceOperationsUnopened, every_operation_returns_at_once_without_a_lock_or_a_device_call)
{
    Pty pty;
    std::string name = pty.SlavePath();
    unsigned int speed = 9600;
    switch (GetParam())
    {
    case Failure::NoMemory: fake::FailNextNothrowNew(); break;
    case Failure::NotOpened:
        name = "/dev/missing-node";
        fake::FailOpen(name, 2);
        break;
    case Failure::BadSpeed: speed = 600; break;
    case Failure::ThreadNotStarted: fake::FailNextThreadCreate(); break;
    }
    CSerialPort port(name, speed, e8N1, false);
    ASSERT_FALSE(port.m_bOpen);
    for (const Operation& operation : operations())
    {
        SCOPED_TRACE(operation.name);
        const ForkedResult result = RunForked(
            [&] {
                fake::WatchPortCalls(true);
                const auto start = Clock::now();
                std::string answer = operation.call(port);
                const double seconds = secondsSince(start);
                fake::WatchPortCalls(false);
                answer += seconds < 0.5 ? "|at once|" : "|slow|";
                for (const std::string& call : fake::PortCallsOnThisThread())
                    answer += call + " ";
                return answer;
            },
            30);
        EXPECT_EQ(result.status, 0) << "the call crashed (128 + signal) or hung (-1)";
        if (result.status != 0)
            continue;
        EXPECT_EQ(result.output, std::string(operation.answer) + "|at once|")
            << "expected its answer, no delay and no lock or device call (listed after the delay)";
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceOperations, DeviceOperationsUnopened,
                         ::testing::Values(Failure::NoMemory, Failure::NotOpened, Failure::BadSpeed,
                                           Failure::ThreadNotStarted),
                         failureName);
