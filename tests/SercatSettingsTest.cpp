// SPDX-License-Identifier: MIT
// sercat's line settings beyond the speed (framing, flow control) from the command line
// and from the keys, read back on the device's side; the view changed in a session; the
// device's path as typed; and a hang-up noticed at once.
#include "common/Pty.h"
#include "support/Child.h"
#include "support/LineSpeeds.h"
#include "support/Sercat.h"
#include "support/SercatTerminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The pty slave's settings, from a descriptor of the test's own that keeps them after
// sercat has gone.
struct termios settingsOf(int holder)
{
    struct termios now = {};
    tcgetattr(holder, &now);
    return now;
}

// Whether "HH:MM:SS.mmm " comes right before `what` in `text`.
bool stampedBefore(const std::string& text, const std::string& what)
{
    const std::size_t at = text.find(what);
    if (at == std::string::npos || at < 13)
        return false;
    std::string shape;
    for (char c : text.substr(at - 13, 13))
        shape += (c >= '0' && c <= '9') ? '9' : c;
    return shape == "99:99:99.999 ";
}

struct SettingsCase
{
    const char* label;
    std::vector<std::string> args;
    tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
    const char* said; // on standard error, "PTY" for the device
};

} // namespace

// What the library's constructor does not set, sercat sets on the open descriptor. A pty
// keeps stop bits and flow control but no parity and no data bits but 8 (its driver
// refuses them, or forces CS8): sercat says so, and goes on as the library does with
// such a driver.
TEST(SercatSettings, framing_and_flow_control_from_the_command_line_read_back_on_the_device)
{
    for (const SettingsCase& c :
         {SettingsCase{"8N2", {"--framing", "8N2"}, CS8 | CSTOPB, CRTSCTS, 0, IXON | IXOFF, ""},
          SettingsCase{"xon", {"--flow", "xon"}, CS8, CSTOPB | CRTSCTS, IXON | IXOFF, 0, ""},
          SettingsCase{"rts", {"--flow=rts"}, CS8 | CRTSCTS, CSTOPB, 0, IXON | IXOFF, ""},
          SettingsCase{"rtscts then none", {"--rtscts", "--flow", "n"}, CS8, CRTSCTS, 0, IXON, ""},
          SettingsCase{"short parity", {"-p", "E"}, CS8, CSTOPB, 0, 0, ""},
          SettingsCase{"7E1 on a pty",
                       {"--framing", "7E1"},
                       CS8,
                       PARENB,
                       0,
                       0,
                       "sercat: warning: PTY: 7E1 with flow control none asked for, the driver "}})
    {
        Pty pty;
        const int holder = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(holder, 0);
        std::vector<std::string> argv = sercat({});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("--status");
        argv.push_back(pty.SlavePath());
        Child child(argv);
        EXPECT_EQ(child.Wait(kExitBound), 0) << c.label << ": " << child.Stderr();
        std::string said = c.said;
        if (said.find("PTY") != std::string::npos)
            said.replace(said.find("PTY"), 3, pty.SlavePath());
        // Refused, or kept as the driver has it, as the kernel decides: either way said.
        if (said.empty())
        {
            EXPECT_EQ(child.Stderr(), "") << c.label;
        }
        else
        {
            EXPECT_EQ(child.Stderr().rfind(said, 0), 0u) << c.label << ": " << child.Stderr();
            EXPECT_NE(child.Stderr().find("; settings: 115200 8N1, flow control none\n"), std::string::npos)
                << child.Stderr();
        }
        const struct termios set = settingsOf(holder);
        EXPECT_EQ(set.c_cflag & (c.cflagSet | CSIZE), c.cflagSet) << c.label;
        EXPECT_EQ(set.c_cflag & c.cflagClear, 0u) << c.label;
        EXPECT_EQ(set.c_iflag & c.iflagSet, c.iflagSet) << c.label;
        EXPECT_EQ(set.c_iflag & c.iflagClear, 0u) << c.label;
        close(holder);
    }
}

// A relative path names a file from the working directory, as in every program; it was
// taken as a name in /dev, and refused with that path's reason.
TEST(SercatSettings, a_relative_path_names_a_file_from_the_working_directory)
{
    Pty pty;
    ScratchDir dir;
    ASSERT_EQ(symlink(pty.SlavePath().c_str(), dir.Path("ttyBOARD").c_str()), 0);
    std::ofstream(dir.Path("plain")) << "no tty\n";
    struct Case
    {
        const char* path;
        int status;
        std::string said;
    };
    for (const Case& c :
         {Case{"./ttyBOARD", 0, ""}, Case{"./plain", 4, "sercat: cannot open ./plain: not a character device\n"},
          Case{"sub/../missing", 4, "sercat: cannot open sub/../missing: No such file or directory\n"}})
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.Path("")};
        for (const std::string& arg : sercat({c.path, "--status"}))
            argv.push_back(arg);
        Child child(argv);
        EXPECT_EQ(child.Wait(kExitBound), c.status) << c.path << ": " << child.Stderr();
        EXPECT_EQ(child.Stderr(), c.said) << c.path;
        if (c.status == 0)
        {
            EXPECT_NE(child.Stdout().find("CTS: not available"), std::string::npos) << child.Stdout();
        }
    }
}

// XON/XOFF by the driver: after the device's XOFF nothing goes out until its XON, and
// neither byte shows among what it sent.
TEST(SercatSettings, xon_xoff_holds_the_output_from_the_devices_xoff_to_its_xon)
{
    Pty pty;
    Child child(sercat({"--flow", "xon", "--idle", "300", pty.SlavePath()}));
    child.WriteStdin("1");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "1") << child.Stderr();
    pty.Send("a\x13"
             "b");
    ASSERT_TRUE(child.WaitStdout(2, 20)) << child.Stdout();
    child.WriteStdin("held");
    EXPECT_EQ(pty.Receive(1, std::chrono::milliseconds(700)), "") << "sent after XOFF";
    pty.Send("\x11"
             "c");
    EXPECT_EQ(pty.Receive(4, std::chrono::seconds(20)), "held");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "abc");
}

// A descriptor that reports a hang-up is dead for good: sercat says so at once, with
// what came before it shown, and does not wait for the library's second of empty reads.
TEST(SercatSettings, a_hang_up_is_noticed_at_once)
{
    Pty pty;
    Child child(sercat({pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("last words");
    ASSERT_TRUE(child.WaitStdout(10, 20)) << child.Stdout();
    const auto closed = Clock::now();
    pty.CloseMaster();
    ASSERT_TRUE(child.WaitStderr(" went away", 20)) << child.Stderr();
    EXPECT_LT(secondsSince(closed), 0.9) << "the library's count of empty reads takes 1.01 s at least";
    EXPECT_EQ(child.Wait(kExitBound), 5) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "last words");
}

class SercatSettingsTerminal : public TerminalSession
{
protected:
    // Sends the keys and waits for sercat's answer on standard error.
    void key(Child& child, const std::string& keys, const std::string& answer)
    {
        m_console.Send(keys);
        EXPECT_TRUE(child.WaitStderr(answer, 20)) << "after " << keys << ": " << child.Stderr();
    }
};

// B, P and F change the line with the port open: the device's side reads each change
// back, bytes the device sends between the changes all arrive, and s shows the settings.
TEST_F(SercatSettingsTerminal, keys_set_speed_framing_and_flow_control_with_the_port_open)
{
    const int holder = open(m_device.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("?");
    ASSERT_EQ(m_device.Receive(1, std::chrono::seconds(20)), "?");
    m_device.Send("<one>");
    key(child,
        "\x1d"
        "B",
        "speed (now 115200): ");
    m_device.Send("<two>");
    key(child, "57600\r", "sercat: speed: 57600\r\n");
    const struct termios atNewSpeed = settingsOf(holder);
    EXPECT_EQ(cfgetospeed(&atNewSpeed), static_cast<speed_t>(B57600));
    key(child,
        "\x1d"
        "Bfast\r",
        "sercat: not a speed: 'fast'\r\n");
    m_device.Send("<three>");
    key(child, "\x1dP", "framing, as 8N1 or 7E1 (now 8N1): ");
    key(child, "8N2\r", "sercat: framing: 8N2\r\n");
    EXPECT_NE(settingsOf(holder).c_cflag & CSTOPB, 0u);
    key(child, "\x1dP9Z9\r", "sercat: not a framing: '9Z9'");
    key(child,
        "\x1d"
        "F",
        "sercat: flow control: RTS/CTS\r\n");
    EXPECT_NE(settingsOf(holder).c_cflag & CRTSCTS, 0u);
    key(child, "\x1dr", "sercat: RTS: driven by flow control (RTS/CTS)\r\n");
    key(child,
        "\x1d"
        "F",
        "sercat: flow control: XON/XOFF\r\n");
    EXPECT_EQ(settingsOf(holder).c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settingsOf(holder).c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    key(child,
        "\x1d"
        "F",
        "sercat: flow control: none\r\n");
    EXPECT_EQ(settingsOf(holder).c_iflag & IXON, 0u);
    m_device.Send("<four>");
    key(child, "\x1ds", "sercat: settings: 57600 8N2, flow control none\r\n");
    EXPECT_NE(readUntil(m_console, "<four>", 20).find("<four>"), std::string::npos);
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
    close(holder);
}

// A speed change sets both directions: after a speed beyond the kernel's table (BOTHER),
// a speed from the table must take the input along, or a UART goes on receiving at the
// old one. Read back through termios2 on the device's side.
TEST_F(SercatSettingsTerminal, speed_keys_set_the_input_speed_too)
{
    struct SpeedCase
    {
        const char* opened; // -b
        std::vector<const char*> keyed;
    };
    for (const SpeedCase& row : {SpeedCase{"115200", {"250000", "115200"}}, SpeedCase{"250000", {"9600"}},
                                 SpeedCase{"31250", {"115200"}}, SpeedCase{"9600", {"250000"}}})
    {
        const int holder = open(m_device.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(holder, 0);
        unsigned long output = 0, input = 0;
        if (!ReadLineSpeeds(holder, output, input))
        {
            close(holder);
            GTEST_SKIP() << "no termios2 here";
        }
        Child child(sercat({"-b", row.opened, m_device.SlavePath()}), m_terminal, m_terminal);
        ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
        if (child.Stderr().find("is not supported") != std::string::npos)
        {
            std::printf("skipped -b %s: %s\n", row.opened, child.Stderr().c_str());
            m_console.Send("\x1dq");
            child.Wait(kExitBound);
            close(holder);
            continue;
        }
        for (const char* speed : row.keyed)
        {
            const std::string said = std::string("sercat: speed: ") + speed + "\r\n";
            m_console.Send("\x1d"
                           "B");
            ASSERT_TRUE(child.WaitStderr("(now ", 20)) << child.Stderr();
            m_console.Send(std::string(speed) + "\r");
            ASSERT_TRUE(child.WaitStderr(said, 20)) << "-b " << row.opened << ", B " << speed << ": " << child.Stderr();
            ASSERT_TRUE(ReadLineSpeeds(holder, output, input));
            EXPECT_EQ(output, std::stoul(speed)) << "-b " << row.opened << ", B " << speed;
            EXPECT_EQ(input, std::stoul(speed)) << "-b " << row.opened << ", B " << speed;
        }
        m_console.Send("\x1dq");
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        close(holder);
    }
}

// t, e, v and l change what is shown and kept: stamps from the next line, the local echo,
// the hex view (a partial text line ended first), and a log asked for (~ as the home
// directory) and stopped.
TEST_F(SercatSettingsTerminal, keys_toggle_stamps_echo_hex_view_and_the_log)
{
    ScratchDir dir;
    const char* home = std::getenv("HOME");
    const std::string oldHome = home != nullptr ? home : "";
    const std::string scratch = dir.Path("");
    setenv("HOME", scratch.substr(0, scratch.size() - 1).c_str(), 1);
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    if (home != nullptr)
        setenv("HOME", oldHome.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("?");
    ASSERT_EQ(m_device.Receive(1, std::chrono::seconds(20)), "?");

    key(child, "\x1dt", "sercat: time stamps on\r\n");
    m_device.Send("stamped\r\n");
    std::string shown = readUntil(m_console, "stamped\r\n", 20);
    ASSERT_NE(shown.find("stamped\r\n"), std::string::npos) << shown;
    EXPECT_TRUE(stampedBefore(shown, "stamped")) << shown;
    key(child, "\x1dt", "sercat: time stamps off\r\n");

    key(child,
        "\x1d"
        "e",
        "sercat: local echo on\r\n");
    m_console.Send("k");
    EXPECT_EQ(m_device.Receive(1, std::chrono::seconds(20)), "k");
    EXPECT_NE(readUntil(m_console, "k", 20).find('k'), std::string::npos) << "echoed";
    key(child,
        "\x1d"
        "e",
        "sercat: local echo off\r\n");

    m_device.Send("mid");
    ASSERT_NE(readUntil(m_console, "mid", 20).find("mid"), std::string::npos);
    key(child, "\x1dv", "sercat: hex view on\r\n");
    m_device.Send("AB");
    shown = readUntil(m_console, "|AB|", 20);
    EXPECT_NE(shown.find("00000000  41 42"), std::string::npos) << shown;
    key(child, "\x1dv", "sercat: hex view off\r\n");

    key(child, "\x1dl", "log file (appended to): ");
    key(child, "~/k.log\r", "sercat: logging to " + dir.Path("k.log") + " (appended to)\r\n");
    m_device.Send("kept");
    EXPECT_NE(readUntil(m_console, "kept", 20).find("kept"), std::string::npos);
    key(child, "\x1dl", "sercat: log " + dir.Path("k.log") + " stopped\r\n");
    m_device.Send("dropped");
    EXPECT_NE(readUntil(m_console, "dropped", 20).find("dropped"), std::string::npos);
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(fileText(dir.Path("k.log")), "kept");
}

// Ctrl-] y after the receiver's start showed on the screen: that start counts (the
// next may be seconds away), and the device's next line is stamped again after the
// transfer. Without one, the wait says what it waits for and how to cancel it.
TEST_F(SercatSettingsTerminal, a_transfer_key_takes_the_start_that_came_before_it_and_says_while_it_waits)
{
    ScratchDir dir;
    std::ofstream(dir.Path("f")) << "payload\n";
    Child child(sercat({"--timestamp", m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("?");
    ASSERT_EQ(m_device.Receive(1, std::chrono::seconds(20)), "?");
    m_device.Send("loady\r\nC");
    ASSERT_NE(readUntil(m_console, "C", 20).find('C'), std::string::npos);
    key(child, "\x1dy", "YMODEM: file to send: ");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a name takes its time to type
    m_console.Send(dir.Path("f") + "\r");
    const std::string block = m_device.Receive(3, std::chrono::seconds(3));
    ASSERT_GE(block.size(), 3u) << "no block 0 without a second start";
    EXPECT_EQ(block.substr(0, 3), std::string("\x01\x00\xff", 3));
    m_device.Send("\x18\x18");
    ASSERT_TRUE(child.WaitStderr("YMODEM: failed: the receiver cancelled", 20)) << child.Stderr();
    m_device.Send("next\r\n");
    const std::string shown = readUntil(m_console, "next\r\n", 20);
    ASSERT_NE(shown.find("next\r\n"), std::string::npos) << shown;
    EXPECT_TRUE(stampedBefore(shown, "next")) << shown;

    key(child, "\x1dy", "YMODEM: file to send: ");
    m_console.Send(dir.Path("f") + "\r");
    EXPECT_TRUE(child.WaitStderr("YMODEM: waiting for the receiver to start (C or NAK), 0 of 60 s; Ctrl-C cancels", 20))
        << child.Stderr();
    EXPECT_TRUE(child.WaitStderr("1 of 60 s", 20)) << child.Stderr();
    m_console.Send("\x03");
    EXPECT_TRUE(child.WaitStderr("YMODEM: cancelled", 20)) << child.Stderr();
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}

// --quiet: none of sercat's notices, but the answers to keys.
TEST_F(SercatSettingsTerminal, quiet_drops_the_notices_but_not_the_answers_to_keys)
{
    Child child(sercat({"--quiet", m_device.SlavePath()}), m_terminal, m_terminal);
    const auto start = Clock::now();
    while (!terminalRaw() && secondsSince(start) < 20) // the port is open by then
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_console.Send("?");
    ASSERT_EQ(m_device.Receive(1, std::chrono::seconds(20)), "?");
    key(child, "\x1dt", "sercat: time stamps on\r\n");
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stderr(), "sercat: time stamps on\r\n");
}

// On a real UART (the emulated boards' 8250, SERCAT_UART) what a pty cannot show: 7E1 and
// XON/XOFF kept by the driver; the UART's own loop (MCR loop mode) bringing back what is
// sent, held from a looped XOFF until a looped XON; and a speed changed in the session
// with DTR where it was and data at the new speed arriving whole.
TEST_F(SercatSettingsTerminal, a_real_uart_takes_7e1_xon_xoff_and_a_new_speed_with_dtr_unmoved)
{
    const char* uart = std::getenv("SERCAT_UART");
    if (uart == nullptr)
        GTEST_SKIP() << "needs a real UART: SERCAT_UART (set on the emulated boards)";
    const int holder = open(uart, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    Child child(sercat({"--framing", "7E1", "--flow", "xon", uart}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    EXPECT_EQ(child.Stderr().find("warning"), std::string::npos) << child.Stderr();
    struct termios set = settingsOf(holder);
    EXPECT_EQ(set.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), static_cast<tcflag_t>(CS7 | PARENB));
    EXPECT_EQ(set.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));

    int loop = 0x8000; // TIOCM_LOOP (the kernel's termios.h, on MIPS too): the UART's loop mode
    ASSERT_EQ(ioctl(holder, TIOCMBIS, &loop), 0);
    m_console.Send("ping");
    EXPECT_NE(readUntil(m_console, "ping", 20).find("ping"), std::string::npos) << "through the UART's loop";
    m_console.Send("\x13"); // XOFF, looped back: the driver stops sending
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_console.Send("held");
    EXPECT_EQ(readUntil(m_console, "held", 1).find("held"), std::string::npos) << "sent after the XOFF";
    // TCION: the driver sends an XON past the held output; looped back, it restarts it.
    ASSERT_EQ(tcflow(holder, TCION), 0);
    EXPECT_NE(readUntil(m_console, "held", 20).find("held"), std::string::npos) << "restarted by the XON";

    int lines = 0;
    ASSERT_EQ(ioctl(holder, TIOCMGET, &lines), 0);
    key(child,
        "\x1d"
        "B",
        "speed (now 115200): ");
    key(child, "57600\r", "sercat: speed: 57600\r\n");
    set = settingsOf(holder);
    EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B57600));
    int after = 0;
    ASSERT_EQ(ioctl(holder, TIOCMGET, &after), 0);
    EXPECT_EQ(after & (TIOCM_DTR | TIOCM_RTS), lines & (TIOCM_DTR | TIOCM_RTS)) << "DTR and RTS did not move";
    const std::string text = "at 57600, every byte";
    m_console.Send(text);
    EXPECT_NE(readUntil(m_console, text, 20).find(text), std::string::npos);
    key(child, "\x1ds", "sercat: settings: 57600 7E1, flow control XON/XOFF\r\n");
    ASSERT_EQ(ioctl(holder, TIOCMBIC, &loop), 0);
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    close(holder);
}
