// SPDX-License-Identifier: MIT
// sercat and a device that goes away: the message, and --reconnect bringing the session
// back on the new device.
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

// Runs sercat as a child process against a pty that plays the device, and unplugs that device by
// closing the pty. Each test first waits for a sign that the session is up, so the loss hits a
// running session and not the start. With --reconnect the child is given a link's name, which the
// test points at a second pty to bring the device back. This fixture adds the terminal the
// interactive test needs.
class SercatReconnectTerminal : public TerminalSession
{
};

TEST(SercatReconnect, reports_a_device_that_goes_away_after_writing_out_what_came)
{
    Pty pty;
    Child child(sercat({pty.SlavePath()}));
    // The "?" arriving at the pty proves that sercat has the device open before anything is sent
    // back.
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("last words");
    // All 10 bytes of "last words" must be out before the hang-up, or the two would race.
    ASSERT_TRUE(child.WaitStdout(10, 20));
    pty.CloseMaster();
    // Standard input is still open here, so it is the lost device that ends sercat, with status 5.
    EXPECT_EQ(child.Wait(kExitBound), 5);
    EXPECT_EQ(child.Stdout(), "last words");
    EXPECT_NE(child.Stderr().find("went away"), std::string::npos) << child.Stderr();
}

// The device is reached through a link, as udev names a USB adapter: the link goes when
// the device does, and comes back pointing at the new one.
TEST(SercatReconnect, reconnects_when_the_device_comes_back)
{
    ScratchDir dir;
    const std::string link = dir.Path("ttyUSB0");
    auto pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    Child child(sercat({"--reconnect", dir.ViaDev("ttyUSB0")}));
    child.WriteStdin("1");
    ASSERT_EQ(pty->Receive(1, std::chrono::seconds(20)), "1");
    pty->Send("before ");
    ASSERT_TRUE(child.WaitStdout(7, 20));

    // The link goes before the pty closes, so its name never leads to a dead slave.
    unlink(link.c_str());
    pty.reset(); // unplugged
    ASSERT_TRUE(child.WaitStderr("went away; waiting for it to come back", 20)) << child.Stderr();
    child.WriteStdin("2"); // waits in the pipe while the device is away
    pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(child.WaitStderr("is back", 20)) << child.Stderr();
    EXPECT_EQ(pty->Receive(1, std::chrono::seconds(20)), "2");
    pty->Send("after");
    // The count runs over both devices: 7 bytes of "before " and 5 of "after" make 12.
    ASSERT_TRUE(child.WaitStdout(12, 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "before after");
}

TEST_F(SercatReconnectTerminal, reconnects_in_interactive_mode_and_quits_while_waiting)
{
    ScratchDir dir;
    const std::string link = dir.Path("ttyUSB0");
    auto pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    Child child(sercat({"--reconnect", dir.ViaDev("ttyUSB0")}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();

    unlink(link.c_str());
    pty.reset();
    // The \r matters: on a raw terminal a bare newline would not return to the first column.
    ASSERT_TRUE(child.WaitStderr("waiting for it to come back\r\n", 20)) << child.Stderr();
    pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(child.WaitStderr("is back\r\n", 20)) << child.Stderr();
    m_console.Send("k");
    EXPECT_EQ(pty->Receive(1, std::chrono::seconds(20)), "k");
    pty->Send("shown");
    EXPECT_NE(readUntil(m_console, "shown", 20).find("shown"), std::string::npos);

    unlink(link.c_str());
    pty.reset();
    ASSERT_TRUE(child.WaitStderr("went away; waiting", 20)) << child.Stderr();
    // \x1d is Ctrl-]; quitting by key gives status 0 even with the device away, not the 5 of a
    // lost device.
    m_console.Send("\x1dq"); // gives up waiting
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}
