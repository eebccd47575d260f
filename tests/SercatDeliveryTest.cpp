// SPDX-License-Identifier: MIT
// sercat loses nothing on the way to the device: a slow or stalled device, a peer that
// echoes, flow control held, a device that hangs up; and it keeps off what is not its
// own: closed standard streams, a port another program holds.
#include "common/Pty.h"
#include "support/Child.h"
#include "support/NamedCase.h"
#include "support/Sercat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

// The far end of a pty, on a thread of its own: it takes what sercat sends at a set rate
// (a slow UART), after a stall if asked, or sends it all back (a shell with echo on).
class Peer
{
public:
    enum eMode
    {
        eTake,
        eEcho
    };
    Peer(Pty& pty, eMode mode, double bytesPerSecond = 0, std::chrono::milliseconds stall = {})
        : m_master(pty.Master()), m_mode(mode), m_rate(bytesPerSecond), m_stall(stall)
    {
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~Peer()
    {
        m_stop = true;
        m_thread.join();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string Got()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got;
    }
    bool WaitFor(std::size_t size, double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Got().size() < size && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Got().size() >= size;
    }

private:
    void run()
    {
        std::this_thread::sleep_for(m_stall);
        const auto start = Clock::now();
        std::string echo; // what is still to go back
        while (!m_stop)
        {
            // An echo that cannot go back holds up what comes, as a shell's echo does.
            std::size_t allowed = echo.size() >= 4096 ? 0 : 4096;
            if (m_rate > 0)
            {
                const double due = m_rate * secondsSince(start);
                allowed =
                    std::min<std::size_t>(allowed, static_cast<std::size_t>(due) -
                                                       std::min<std::size_t>(taken(), static_cast<std::size_t>(due)));
            }
            struct pollfd wait = {m_master,
                                  static_cast<short>((allowed > 0 ? POLLIN : 0) | (echo.empty() ? 0 : POLLOUT)), 0};
            if (poll(&wait, 1, 5) <= 0 || (wait.revents & (POLLIN | POLLOUT)) == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if ((wait.revents & POLLOUT) != 0)
            {
                const ssize_t n = write(m_master, echo.data(), echo.size());
                if (n > 0)
                    echo.erase(0, static_cast<std::size_t>(n));
            }
            if ((wait.revents & POLLIN) != 0 && allowed > 0)
            {
                char chunk[4096];
                const ssize_t n = read(m_master, chunk, allowed);
                if (n > 0)
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_got.append(chunk, static_cast<std::size_t>(n));
                    if (m_mode == eEcho)
                        echo.append(chunk, static_cast<std::size_t>(n));
                }
            }
        }
    }
    std::size_t taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got.size();
    }

    const int m_master;
    const eMode m_mode;
    const double m_rate;
    const std::chrono::milliseconds m_stall;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_got;
    std::thread m_thread;
};

} // namespace

// A device that takes its input slowly, or not at all for a while: sercat must not end
// before its input has gone out, must not throw away what is still queued when it ends,
// and must not hand Write more than fits (Write drops what its window did not take).
struct SlowDevice
{
    const char* label;
    const char* baud;
    double bytesPerSecond; // 0: as fast as it comes, once the stall is over
    int stallMs;
    std::size_t bytes;
};

NAMED_CASE(SlowDevice, label)

class SercatDeliverySlowDevice : public ::testing::TestWithParam<SlowDevice>
{
};

TEST_P(SercatDeliverySlowDevice, gets_all_of_the_piped_input)
{
    const SlowDevice& c = GetParam();
    Pty pty;
    Peer peer(pty, Peer::eTake, c.bytesPerSecond, std::chrono::milliseconds(c.stallMs));
    const std::string sent = numberedBytes(c.bytes);
    Child child(sercat({"-b", c.baud, pty.SlavePath()}));
    child.WriteStdin(sent);
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(peer.WaitFor(sent.size(), 30)) << peer.Got().size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(peer.Got() == sent) << "bytes lost or out of order";
}

INSTANTIATE_TEST_SUITE_P(SercatDelivery, SercatDeliverySlowDevice,
                         ::testing::Values(SlowDevice{"uartAt9600", "9600", 960, 0, 6200},
                                           SlowDevice{"stallsLongerThanAWriteWindow", "115200", 0, 4500, 48 * 1024}),
                         CaseName<SlowDevice>);

// Full duplex with a peer that echoes: while sercat sends, the echo must keep being read,
// or the peer backs up and stops taking what is sent.
TEST(SercatDelivery, everything_comes_back_whole_from_a_peer_that_echoes)
{
    Pty pty;
    Peer peer(pty, Peer::eEcho);
    const std::string sent = numberedBytes(256 * 1024);
    Child child(sercat({pty.SlavePath()}));
    const auto start = Clock::now();
    child.WriteStdin(sent);
    child.CloseStdin();
    EXPECT_EQ(child.Wait(120), 0) << child.Stderr();
    const std::string back = child.Stdout();
    EXPECT_EQ(back.size(), sent.size());
    EXPECT_EQ(std::hash<std::string>()(back), std::hash<std::string>()(sent)) << "the bytes differ";
    std::printf("256 KiB there and back in %.1f s\n", secondsSince(start));
}

// Flow control held (XOFF on a pty, as CTS dropped on a UART): what could not go out in
// the time the line needed is reported, with status 1, and the port is still closed.
TEST(SercatDelivery, output_held_by_flow_control_is_reported_as_not_sent)
{
    Pty pty;
    Child child(sercat({pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    const int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios settings;
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    settings.c_iflag |= IXON;
    settings.c_cc[VSTOP] = 0x13;
    settings.c_cc[VSTART] = 0x11;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
    pty.Send("\x13"); // XOFF: the slave's output stops
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    child.WriteStdin(std::string(100, 'x'));
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 1) << child.Stderr();
    EXPECT_GE(secondsSince(start), 2.0) << "gave up before its margin";
    EXPECT_NE(child.Stderr().find("sercat: 100 bytes were not sent to " + pty.SlavePath() + "\n"), std::string::npos)
        << child.Stderr();
    close(slave);
}

// Input that comes after the device hung up waits for it to come back.
TEST(SercatDelivery, input_written_while_the_device_is_going_away_arrives_after_it_is_back)
{
    ScratchDir dir;
    const std::string link = dir.Path("ttyUSB0");
    auto pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    Child child(sercat({"--reconnect", link}));
    child.WriteStdin("1");
    ASSERT_EQ(pty->Receive(1, std::chrono::seconds(20)), "1");

    unlink(link.c_str());
    pty.reset(); // unplugged; the library takes about a second to call it dead
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.WriteStdin("line written while it goes\n");
    ASSERT_TRUE(child.WaitStderr("went away; waiting for it to come back", 20)) << child.Stderr();
    pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    EXPECT_EQ(pty->Receive(27, std::chrono::seconds(20)), "line written while it goes\n");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}

// A closed standard stream must not become the device: its bytes would go back into it,
// or it would be put in raw mode as the terminal.
TEST(SercatDelivery, closed_standard_streams_never_become_the_device)
{
    {
        Pty pty;
        Child child(sercat({pty.SlavePath()}), Child::kPipe, Child::kClosed);
        child.WriteStdin("hi");
        ASSERT_EQ(pty.Receive(2, std::chrono::seconds(20)), "hi");
        pty.Send("ping");
        EXPECT_EQ(pty.Receive(4, std::chrono::milliseconds(1500)), "") << "what came went back into the device";
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    }
    {
        Pty pty;
        Child child(sercat({"--idle", "100", pty.SlavePath()}), Child::kClosed);
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_EQ(child.Stderr(), "") << "taken for a terminal";
    }
}

// One program on a port at a time, as picocom and tio keep it.
TEST(SercatDelivery, a_port_another_program_holds_is_refused_unless_told_not_to_lock)
{
    Pty pty;
    const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    {
        Child child(sercat({pty.SlavePath()}));
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 4);
        EXPECT_EQ(child.Stderr(), "sercat: " + pty.SlavePath() + " is in use by another program\n");
    }
    {
        Child child(sercat({"--no-lock", "--idle", "100", pty.SlavePath()}));
        child.WriteStdin("ok");
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_EQ(pty.Receive(2, std::chrono::seconds(20)), "ok");
    }
    ASSERT_EQ(flock(other, LOCK_UN), 0); // kept open: a pty whose slave was closed reads as EIO
    {
        Child first(sercat({pty.SlavePath()}));
        first.WriteStdin("1");
        ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "1");
        Child second(sercat({pty.SlavePath()}));
        second.CloseStdin();
        EXPECT_EQ(second.Wait(kExitBound), 4) << "two sercats would split the port's input";
        first.CloseStdin();
        EXPECT_EQ(first.Wait(kExitBound), 0) << first.Stderr();
    }
    close(other);
}

// A device made elsewhere (socat, a udev rule) is used at its path, and named as typed.
TEST(SercatDelivery, takes_a_path_outside_dev_and_names_it_as_typed)
{
    ScratchDir dir;
    Pty pty;
    ASSERT_EQ(symlink(pty.SlavePath().c_str(), dir.Path("ttyA").c_str()), 0);
    Child child(sercat({"--idle", "100", dir.Path("ttyA")}));
    child.WriteStdin("via a link");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(pty.Receive(10, std::chrono::seconds(20)), "via a link");

    Child missing(sercat({dir.Path("ttyB")}));
    EXPECT_EQ(missing.Wait(kExitBound), 4);
    EXPECT_EQ(missing.Stderr(), "sercat: cannot open " + dir.Path("ttyB") + ": No such file or directory\n");
    // The library's lines too, which name the path the library was given ("/dev/../tmp/...").
    Child verbose(sercat({"-v", dir.Path("ttyB")}));
    EXPECT_EQ(verbose.Wait(kExitBound), 4);
    EXPECT_NE(verbose.Stderr().find("] CSerialPort"), std::string::npos) << verbose.Stderr();
    EXPECT_EQ(verbose.Stderr().find("/dev/.."), std::string::npos) << verbose.Stderr();
}

// --reconnect and --wait wait for a device that is not there yet (an adapter to be
// plugged in), as tio does.
TEST(SercatDelivery, waits_at_the_start_for_a_device_that_is_not_there_yet)
{
    for (const char* option : {"--reconnect", "--wait"})
    {
        ScratchDir dir;
        const std::string link = dir.Path("ttyUSB0");
        Child child(sercat({option, "--idle", "100", link}));
        ASSERT_TRUE(child.WaitStderr("waiting for " + link, 20)) << option << ": " << child.Stderr();
        Pty pty;
        ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
        child.WriteStdin("here");
        EXPECT_EQ(pty.Receive(4, std::chrono::seconds(20)), "here") << option;
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 0) << option << ": " << child.Stderr();
    }
}

// --exit-after: the session ends once nothing went either way for the time, input open.
TEST(SercatDelivery, exit_after_ends_a_session_that_has_gone_quiet)
{
    Pty pty;
    Child child(sercat({"--exit-after", "600", pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    for (int i = 0; i < 6; ++i) // traffic keeps it going
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.Send("tick ");
    }
    const auto lastTraffic = Clock::now();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_GE(secondsSince(lastTraffic), 0.55);
    EXPECT_EQ(child.Stdout(), "tick tick tick tick tick tick ");
}
