// SPDX-License-Identifier: MIT
// sercat on a terminal (the slave of a second pty): raw mode, the escape key and its
// commands, and the terminal restored on every way out.
#include "support/SercatTerminal.h"
#include "support/Child.h"
#include "support/Pty.h"
#include "support/Sercat.h"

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

class SercatTerminal : public TerminalSession
{
};

TEST_F(SercatTerminal, runs_raw_sends_keys_and_restores_the_terminal_on_ctrl_close_bracket)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    EXPECT_TRUE(terminalRaw());
    m_console.Send("ab\x03"); // Ctrl-C is a byte for the device here, not a signal
    EXPECT_EQ(m_device.Receive(3, std::chrono::seconds(20)), "ab\x03");
    m_device.Send("partial line");
    EXPECT_NE(readUntil(m_console, "partial line", 20).find("partial line"), std::string::npos);
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(readUntil(m_console, "\r\n", 5), "\r\n") << "the prompt would land mid-line";
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, restores_the_terminal_when_a_signal_ends_it)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    ASSERT_TRUE(terminalRaw());
    kill(child.Pid(), SIGTERM);
    EXPECT_EQ(child.Wait(kExitBound), 128 + SIGTERM);
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, hex_lines_show_at_once_complete_in_place_and_end_in_cr_lf)
{
    Child child(sercat({"-x", m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_device.Send("abc");
    const std::string partial = "00000000  61 62 63                                          |abc|";
    EXPECT_EQ(readUntil(m_console, partial, 20), partial) << "three bytes must show without waiting for sixteen";
    m_device.Send("defghijklmnop");
    const std::string whole = "\r00000000  61 62 63 64 65 66 67 68  69 6a 6b 6c 6d 6e 6f 70  |abcdefghijklmnop|\r\n";
    const std::string shown = readUntil(m_console, whole, 20); // may redraw on the way, if the bytes come apart
    ASSERT_GE(shown.size(), whole.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - whole.size()), whole);
    EXPECT_EQ(shown[0], '\r') << "completed in place";
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}

TEST_F(SercatTerminal, the_went_away_message_ends_in_cr_lf_and_the_terminal_comes_back)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_device.CloseMaster();
    EXPECT_EQ(child.Wait(kExitBound), 5);
    EXPECT_NE(child.Stderr().find("went away\r\n"), std::string::npos) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, another_escape_key_and_the_break_and_dtr_pulse_keys)
{
    Child child(sercat({"--escape", "a", m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-A q quits, Ctrl-A h lists the commands", 20)) << child.Stderr();
    m_console.Send("x\x1dy\x01\x01z"); // Ctrl-] is a byte now; Ctrl-A twice sends one
    EXPECT_EQ(m_device.Receive(5, std::chrono::seconds(20)), "x\x1dy\x01z");
    m_console.Send("\x01"
                   "b");
    EXPECT_TRUE(child.WaitStderr("break sent\r\n", 20)) << child.Stderr();
    m_console.Send("\x01p");
    EXPECT_TRUE(child.WaitStderr("DTR: not available", 20)) << "a pty has no DTR: " << child.Stderr();
    m_console.Send("\x01q");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, keys_after_the_escape_key_are_commands)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("\x1dh");
    EXPECT_TRUE(
        child.WaitStderr("q quit, b send a break, p pulse DTR, d toggle DTR, r toggle RTS, s show the lines", 20))
        << child.Stderr();
    m_console.Send("\x1ds");
    EXPECT_TRUE(child.WaitStderr("DSR: not available\r\n", 20)) << child.Stderr();
    m_console.Send("\x1d"
                   "d");
    EXPECT_TRUE(child.WaitStderr("DTR: not available", 20)) << child.Stderr();
    m_console.Send("\x1dr");
    EXPECT_TRUE(child.WaitStderr("RTS: not available", 20)) << child.Stderr();
    m_console.Send("x\x1d\x1dy"); // twice: one Ctrl-] for the device
    EXPECT_EQ(m_device.Receive(3, std::chrono::seconds(20)), "x\x1dy");
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}
