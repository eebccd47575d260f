// SPDX-License-Identifier: MIT
// sercat and the line itself: the modem lines, speeds beyond the table, the break and the
// DTR pulse (on a real UART where the emulated boards give one).
#include "common/Pty.h"
#include "support/Child.h"
#include "support/Sercat.h"
#include "support/SercatTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

class SercatModemLinesTerminal : public TerminalSession
{
};

TEST(SercatModemLines, status_tells_the_modem_lines_and_pending_input)
{
    Pty pty;
    {
        Child child(sercat({"--status", pty.SlavePath()}));
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_EQ(child.Stdout(), "CTS: not available\nDSR: not available\nDCD: not available\nRI: not available\n"
                                  "DTR: not available\nRTS: not available\ninput pending: no\n")
            << "a pty has no modem lines: not one of them is off";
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
        EXPECT_NE(child.Stdout().find("input pending: yes\n"), std::string::npos) << child.Stdout();
    }
    close(holder);
}

TEST(SercatModemLines, warns_when_a_line_cannot_be_set)
{
    Pty pty;
    Child child(sercat({"--dtr", "off", "--rts=on", "--status", pty.SlavePath()}));
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_NE(child.Stderr().find("warning: cannot set DTR: "), std::string::npos) << child.Stderr();
    EXPECT_NE(child.Stderr().find("warning: cannot set RTS: "), std::string::npos) << child.Stderr();
}

// Speeds beyond the library's table are set on the device by sercat itself: a constant
// the kernel has (1500000), and one it has none for, through BOTHER (250000, DMX). For
// that one glibc reports BOTHER (the kernel's value: PowerPC's differs), or from 2.42 on
// the speed itself.
#if defined(__powerpc__)
constexpr speed_t kOtherSpeed = 037;
#else
constexpr speed_t kOtherSpeed = 0010000;
#endif

TEST(SercatModemLines, sets_speeds_beyond_the_table_on_the_device)
{
    for (const std::pair<const char*, speed_t>& speed :
         {std::make_pair("1500000", static_cast<speed_t>(B1500000)), std::make_pair("250000", kOtherSpeed)})
    {
        Pty pty;
        const int holder = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY); // the settings outlast sercat
        ASSERT_GE(holder, 0);
        struct termios probe;
        ASSERT_EQ(tcgetattr(holder, &probe), 0);
        cfsetspeed(&probe, B1500000);
        if (tcsetattr(holder, TCSANOW, &probe) != 0 || tcgetattr(holder, &probe) != 0 ||
            cfgetospeed(&probe) != B1500000)
        {
            // qemu-user carries no speed above 460800 between the program and the kernel.
            std::printf("skipped: this system call layer keeps no speed above 460800\n");
            close(holder);
            return;
        }
        cfsetspeed(&probe, B9600);
        ASSERT_EQ(tcsetattr(holder, TCSANOW, &probe), 0);
        Child child(sercat({"-b", speed.first, "--status", pty.SlavePath()}));
        const int status = child.Wait(kExitBound);
        if (child.Stderr().find("Function not implemented") != std::string::npos)
        {
            std::printf("skipped %s: no termios2 here (qemu-user has none)\n", speed.first);
            close(holder);
            continue;
        }
        EXPECT_EQ(status, 0) << child.Stderr();
        struct termios settings;
        ASSERT_EQ(tcgetattr(holder, &settings), 0);
        const speed_t set = cfgetospeed(&settings);
        const bool realSpeed = speed.second == kOtherSpeed && set == 250000;
        EXPECT_TRUE(set == speed.second || realSpeed) << speed.first << " gave " << set;
        close(holder);
    }
}

// A real UART driver reports and sets every modem line; the emulated boards give
// SERCAT_UART. On the host no test opens a real serial port.
TEST(SercatModemLines, sets_and_reports_the_modem_lines_of_a_real_uart)
{
    const char* uart = std::getenv("SERCAT_UART");
    if (uart == nullptr)
        GTEST_SKIP() << "needs a real UART: SERCAT_UART (set on the emulated boards)";
    for (bool on : {false, true})
    {
        Child child(sercat({"--dtr", on ? "on" : "off", "--rts", on ? "off" : "on", "--status", uart}));
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_EQ(child.Stderr(), "");
        const std::string lines = child.Stdout();
        EXPECT_NE(lines.find(on ? "DTR: on\n" : "DTR: off\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find(on ? "RTS: off\n" : "RTS: on\n"), std::string::npos) << lines;
        for (const char* line : {"DSR: ", "DCD: "})
        {
            const std::size_t at = lines.find(line);
            ASSERT_NE(at, std::string::npos) << lines;
            EXPECT_NE(lines.compare(at + 5, 13, "not available"), 0) << lines;
        }
    }
}

// A real UART takes a speed beyond the table that its clock can make (28800: divisor 4 of
// the 16550's 115200), refuses one it cannot (4000000 is far beyond its clock), and sends
// a break and pulses DTR from the keys.
TEST_F(SercatModemLinesTerminal, sets_speeds_sends_a_break_and_pulses_dtr_on_a_real_uart)
{
    const char* uart = std::getenv("SERCAT_UART");
    if (uart == nullptr)
        GTEST_SKIP() << "needs a real UART: SERCAT_UART (set on the emulated boards)";
    Child fits(sercat({"-b", "28800", "--status", uart}));
    EXPECT_EQ(fits.Wait(kExitBound), 0) << fits.Stderr();
    Child beyond(sercat({"-b", "4000000", "--status", uart}));
    EXPECT_EQ(beyond.Wait(kExitBound), 3);
    EXPECT_NE(beyond.Stderr().find(std::string("speed 4000000 is not supported by ") + uart + ": the driver set "),
              std::string::npos)
        << beyond.Stderr();

    Child child(sercat({uart}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("\x1d"
                   "b");
    EXPECT_TRUE(child.WaitStderr("break sent\r\n", 20)) << child.Stderr();
    const auto start = Clock::now();
    m_console.Send("\x1dp");
    EXPECT_TRUE(child.WaitStderr("DTR pulsed: off for 250 ms\r\n", 20)) << child.Stderr();
    EXPECT_GE(secondsSince(start), 0.25);
    m_console.Send("\x1ds");
    EXPECT_TRUE(child.WaitStderr("DTR: on\r\n", 20)) << "raised again: " << child.Stderr();
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}
