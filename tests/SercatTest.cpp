// sercat run as a process against pseudo-terminals.
#include "support/Child.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace
{

std::vector<std::string> sercat(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv;
    // A |-separated list, empty natively. SERCAT_EMULATOR in the environment takes its
    // place: on an emulated board the programs run as they are.
    const char* fromEnvironment = std::getenv("SERCAT_EMULATOR");
    std::stringstream emulator(fromEnvironment != nullptr ? fromEnvironment : SERCAT_EMULATOR);
    for (std::string part; std::getline(emulator, part, '|');)
        if (!part.empty())
            argv.push_back(part);
    argv.push_back(SERCAT_PATH);
    argv.insert(argv.end(), args);
    return argv;
}

std::string allBytes(int rounds)
{
    std::string bytes;
    for (int r = 0; r < rounds; ++r)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    return bytes;
}

constexpr double kExitBound = 30.0;
using Clock = std::chrono::steady_clock;

} // namespace

TEST(Sercat, copies_binary_data_both_ways)
{
    Pty pty;
    Child child(sercat({pty.SlavePath(), "--idle", "200"}));
    const std::string toDevice = allBytes(4);
    child.WriteStdin(toDevice);
    EXPECT_TRUE(pty.Receive(toDevice.size(), std::chrono::seconds(20)) == toDevice);

    const std::string fromDevice = allBytes(8);
    pty.Send(fromDevice);
    EXPECT_TRUE(child.WaitStdout(fromDevice.size(), 20));
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(child.Stdout() == fromDevice) << child.Stdout().size() << " bytes";
}

TEST(Sercat, hex_shows_offsets_bytes_and_text)
{
    Pty pty;
    Child child(sercat({"-x", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?"); // once it comes through, the port is open
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("hello, serial world\n");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "00000000  68 65 6c 6c 6f 2c 20 73  65 72 69 61 6c 20 77 6f  |hello, serial wo|\n"
                              "00000010  72 6c 64 0a                                       |rld.|\n");
}

TEST(Sercat, ends_once_nothing_has_arrived_for_the_idle_time)
{
    Pty pty;
    const auto start = Clock::now();
    Child child(sercat({pty.SlavePath(), "--idle", "400"}));
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.4);
}

TEST(Sercat, status_tells_the_modem_lines_and_pending_input)
{
    Pty pty;
    {
        Child child(sercat({"--status", pty.SlavePath()}));
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_EQ(child.Stdout(), "CTS: off\nRI: off\ninput pending: no\n") << "a pty has no modem lines";
    }
    // Sent before the port opens: it waits in the device. The kernel hands it to the
    // slave's line discipline later, on a work queue; a slave held open here lets the
    // test wait for that, so sercat cannot look before the input is there.
    const int holder = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    pty.Send("waiting\n");
    struct pollfd input = {holder, POLLIN, 0};
    ASSERT_EQ(poll(&input, 1, 10000), 1) << "the input never reached the slave";
    {
        Child child(sercat({"--status", pty.SlavePath()}));
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_EQ(child.Stdout(), "CTS: off\nRI: off\ninput pending: yes\n");
    }
    close(holder);
}

TEST(Sercat, reports_a_device_that_goes_away_after_writing_out_what_came)
{
    Pty pty;
    Child child(sercat({pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("last words");
    ASSERT_TRUE(child.WaitStdout(10, 20));
    pty.CloseMaster();
    EXPECT_EQ(child.Wait(kExitBound), 5);
    EXPECT_EQ(child.Stdout(), "last words");
    EXPECT_NE(child.Stderr().find("went away"), std::string::npos) << child.Stderr();
}

TEST(Sercat, loopback_echoes_standard_input)
{
    Child child(sercat({"--loopback"}));
    child.WriteStdin("hello\n");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "hello\n");
}

TEST(Sercat, help_lists_the_exit_statuses_and_version_names_itself)
{
    Child help(sercat({"--help"}));
    EXPECT_EQ(help.Wait(kExitBound), 0);
    for (const char* line : {"0  done", "2  bad usage", "3  the speed is not supported", "4  the device cannot",
                             "5  the device went away"})
        EXPECT_NE(help.Stdout().find(line), std::string::npos) << line;
    Child version(sercat({"--version"}));
    EXPECT_EQ(version.Wait(kExitBound), 0);
    EXPECT_EQ(version.Stdout().rfind("sercat ", 0), 0u) << version.Stdout();
}

struct BadUse
{
    const char* label;
    std::vector<std::string> args; // "PTY" stands for a pty slave
    int status;
    const char* message;
};

void PrintTo(const BadUse& c, std::ostream* out)
{
    *out << c.label;
}

class SercatBadUse : public ::testing::TestWithParam<BadUse>
{
};

TEST_P(SercatBadUse, gets_a_clear_message_and_its_own_status)
{
    Pty pty;
    std::vector<std::string> argv = sercat({});
    for (const std::string& arg : GetParam().args)
        argv.push_back(arg == "PTY" ? pty.SlavePath() : arg);
    Child child(argv);
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), GetParam().status) << child.Stderr();
    EXPECT_NE(child.Stderr().find(GetParam().message), std::string::npos) << child.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SercatBadUse,
    ::testing::Values(BadUse{"unknownOption", {"--frobnicate", "PTY"}, 2, "unknown option '--frobnicate'"},
                      BadUse{"noDevice", {"-x"}, 2, "no device given"},
                      BadUse{"speedNotNumber", {"-b", "fast", "PTY"}, 2, "not a speed: 'fast'"},
                      BadUse{"missingValue", {"PTY", "-b"}, 2, "option --baud needs a value"},
                      BadUse{"parityWord", {"-p", "mark", "PTY"}, 2, "unknown parity 'mark': use none, even or odd"},
                      BadUse{"speedNotInTable",
                             {"-b", "600", "PTY"},
                             3,
                             "use one of 300 1200 2400 4800 9600 19200 38400 57600 115200"},
                      BadUse{"cannotOpen",
                             {"/dev/cserialport-test-no-such-device"},
                             4,
                             "cannot open /dev/cserialport-test-no-such-device (No such file or directory): "
                             "CSerialPort::CSerialPort open /dev/cserialport-test-no-such-device failed twice"}),
    [](const ::testing::TestParamInfo<BadUse>& info) { return std::string(info.param.label); });

// Standard input and output on a terminal (the slave of a second pty).
class SercatTerminal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_terminal = open(m_console.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_terminal, 0);
        ASSERT_EQ(tcgetattr(m_terminal, &m_before), 0);
        ASSERT_NE(m_before.c_lflag & ICANON, 0u);
    }
    void TearDown() override { close(m_terminal); }

    bool terminalRestored()
    {
        struct termios now;
        return tcgetattr(m_terminal, &now) == 0 && now.c_lflag == m_before.c_lflag && now.c_iflag == m_before.c_iflag &&
               now.c_oflag == m_before.c_oflag;
    }
    bool terminalRaw()
    {
        struct termios now;
        return tcgetattr(m_terminal, &now) == 0 && (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    }

    Pty m_device, m_console;
    int m_terminal = -1;
    struct termios m_before;
};

TEST_F(SercatTerminal, runs_raw_sends_keys_and_restores_the_terminal_on_ctrl_close_bracket)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] ends the session", 20)) << child.Stderr();
    EXPECT_TRUE(terminalRaw());
    m_console.Send("ab\x03"); // Ctrl-C is a byte for the device here, not a signal
    EXPECT_EQ(m_device.Receive(3, std::chrono::seconds(20)), "ab\x03");
    m_console.Send("\x1d");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, restores_the_terminal_when_a_signal_ends_it)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] ends the session", 20)) << child.Stderr();
    ASSERT_TRUE(terminalRaw());
    kill(child.Pid(), SIGTERM);
    EXPECT_EQ(child.Wait(kExitBound), 128 + SIGTERM);
    EXPECT_TRUE(terminalRestored());
}
