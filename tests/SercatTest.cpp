// SPDX-License-Identifier: MIT
// sercat run as a process against pseudo-terminals.
#include "support/Sercat.h"
#include "support/Child.h"
#include "support/Pty.h"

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

// Runs sercat as a child process with the slave of a pseudo-terminal as its serial device, while
// the test plays the device on the master side. Bytes written to the child's standard input must
// come out at the master and the other way round, and the child's output, messages and exit status
// are compared with exact text. Plain tests give the child pipes, while the SercatTerminal tests
// put its standard input and output on a second pty to reach the interactive mode. Order matters
// throughout: a test waits for a first byte or for the start message before it acts, because what
// arrives before sercat has set up the port or the terminal meets the default line settings. The
// helpers that wait take a time limit, so a hang shows as a failure.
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
    // Sercat ends after its input has ended and the idle time has passed, so standard input is
    // closed before waiting for the exit.
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // Compared inside EXPECT_TRUE so that a failure prints the byte count and not a screenful of
    // binary data.
    EXPECT_TRUE(child.Stdout() == fromDevice) << child.Stdout().size() << " bytes";
}

TEST(Sercat, hex_shows_offsets_bytes_and_text)
{
    Pty pty;
    Child child(sercat({"-x", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?"); // once it comes through, the port is open
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("hello, serial world\n");
    // Closed without waiting for output: the 200 ms idle time keeps sercat reading long enough for
    // the 20 bytes to arrive.
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // The 20 bytes make one full row of 16 and one of 4, whose offset is 0x10. The newline 0a is
    // shown as a dot, and the short row is padded so that the text column stays in line.
    EXPECT_EQ(child.Stdout(), "00000000  68 65 6c 6c 6f 2c 20 73  65 72 69 61 6c 20 77 6f  |hello, serial wo|\n"
                              "00000010  72 6c 64 0a                                       |rld.|\n");
}

// With output to a pipe, a short row is finished with a line end and cannot be completed later.
// The next bytes therefore start a new row at offset 3, unlike on a terminal, where the same row
// is redrawn.
TEST(Sercat, hex_shows_a_partial_line_after_a_pause_and_goes_on_at_the_next_offset)
{
    Pty pty;
    Child child(sercat({"-x", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("abc");
    const std::string first = "00000000  61 62 63                                          |abc|\n";
    // This wait makes the pause. If "de" were sent at once, all five bytes could land in one row.
    EXPECT_TRUE(child.WaitStdout(first.size(), 20)) << "nothing shown of three bytes: " << child.Stdout();
    EXPECT_EQ(child.Stdout(), first);
    pty.Send("de");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), first + "00000003  64 65                                             |de|\n");
}

TEST(Sercat, ends_once_nothing_has_arrived_for_the_idle_time)
{
    Pty pty;
    // Taken before the child starts, so its start-up time can only lengthen the measured span.
    // There is just a lower bound, as a slow machine may take much longer.
    const auto start = Clock::now();
    Child child(sercat({pty.SlavePath(), "--idle", "400"}));
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_GE(secondsSince(start), 0.4);
}

TEST(Sercat, status_tells_the_modem_lines_and_pending_input)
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
    // The newline is needed: a fresh pty slave is in canonical mode, where poll reports input only
    // once a whole line is there.
    pty.Send("waiting\n");
    struct pollfd input = {holder, POLLIN, 0};
    // poll returns the number of ready descriptors, so 1 means that input is waiting and 0 that
    // ten seconds passed without any.
    ASSERT_EQ(poll(&input, 1, 10000), 1) << "the input never reached the slave";
    {
        Child child(sercat({"--status", pty.SlavePath()}));
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_NE(child.Stdout().find("input pending: yes\n"), std::string::npos) << child.Stdout();
    }
    close(holder);
}

// Neither --idle nor the end of input is used here, so the loss of the device is what ends the
// child, with status 5.
TEST(Sercat, reports_a_device_that_goes_away_after_writing_out_what_came)
{
    Pty pty;
    Child child(sercat({pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("last words");
    // "last words" is 10 bytes. They must be out before the master closes, since a hangup may
    // discard input that has not been read yet.
    ASSERT_TRUE(child.WaitStdout(10, 20));
    pty.CloseMaster();
    EXPECT_EQ(child.Wait(kExitBound), 5);
    EXPECT_EQ(child.Stdout(), "last words");
    EXPECT_NE(child.Stderr().find("went away"), std::string::npos) << child.Stderr();
}

// No device is named and no idle time is given: with --loopback the end of standard input is
// enough to finish with status 0.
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
    // Each phrase is looked up by itself, so the help text around it may change freely. The entry
    // with a newline inside also fixes where the help breaks that line.
    for (const char* line : {"0  done",
                             "2  bad usage",
                             "3  the speed is not supported",
                             "4  the device cannot",
                             "5  the device went away",
                             "300 1200 2400 4800 9600 19200 38400 57600 115200",
                             "q         quit",
                             "Ctrl-]    send one Ctrl-]",
                             "--reconnect",
                             "--map LIST",
                             "--timestamp",
                             "--log FILE",
                             "--echo",
                             "--dtr on|off",
                             "--rts on|off",
                             "--wait",
                             "--no-lock",
                             "--escape KEY",
                             "--exit-after MS",
                             "--list",
                             "b         send a break",
                             "p         pulse DTR",
                             "/dev/ttyS4 and\n/dev/ttyS5",
                             "any other (921600, 1500000, 250000) is tried"})
        EXPECT_NE(help.Stdout().find(line), std::string::npos) << line;
    Child version(sercat({"--version"}));
    EXPECT_EQ(version.Wait(kExitBound), 0);
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the program's name.
    EXPECT_EQ(version.Stdout().rfind("sercat ", 0), 0u) << version.Stdout();
}

// One wrong command line with the exit status and the message it must give. The values are listed
// in the suite below.
struct BadUse
{
    // Also becomes the last part of the test's name, so it must be unique in the list and hold
    // nothing but letters and digits (GoogleTest rejects spaces and punctuation).
    const char* label;
    std::vector<std::string> args; // "PTY" stands for a pty slave
    int status;
    // With status 2 this is the whole message without the "sercat: " in front and the hint after
    // it. With another status it is any part of the standard error text.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadUse.
// Without it a failing case would be printed as the raw bytes of the struct.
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
    // Only an argument that is exactly "PTY" is replaced. The slave's path is known at run time,
    // while the list of cases is built before any pty is opened.
    for (const std::string& arg : GetParam().args)
        argv.push_back(arg == "PTY" ? pty.SlavePath() : arg);
    Child child(argv);
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), GetParam().status) << child.Stderr();
    EXPECT_NE(child.Stderr().find(GetParam().message), std::string::npos) << child.Stderr();
    // Usage errors are compared whole, so an extra line or a missing hint fails too. For
    // "noDevice" the text is "sercat: no device given", a newline, and the line that points to
    // --help.
    if (GetParam().status == 2)
    {
        EXPECT_EQ(child.Stderr(), std::string("sercat: ") + GetParam().message + "\nTry 'sercat --help'.\n");
    }
    EXPECT_EQ(child.Stderr().find("CSerialPort::"), std::string::npos) << "the library's lines only with -v";
}

// Some cases pin down finer points. "--stat=1" is first completed to --status and then refused for
// its value, while "--lo" fits two options and is refused as ambiguous. In "in-lf-crlf,crcr" the
// first conversion is good, so the message names just the second. The lambda at the end turns the
// label into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SercatBadUse,
    ::testing::Values(
        BadUse{"unknownOption", {"--frobnicate", "PTY"}, 2, "unknown option '--frobnicate'"},
        BadUse{"noDevice", {"-x"}, 2, "no device given"},
        BadUse{"speedNotNumber", {"-b", "fast", "PTY"}, 2, "not a speed: 'fast'"},
        BadUse{"missingValue", {"PTY", "-b"}, 2, "option --baud needs a value"},
        BadUse{"parityWord", {"-p", "mark", "PTY"}, 2, "unknown parity 'mark': use none, even or odd"},
        BadUse{"rtsWithFlowControl",
               {"--rtscts", "--rts", "on", "PTY"},
               2,
               "--rts cannot be used with --rtscts: flow control drives RTS"},
        BadUse{"lineWord", {"--dtr=maybe", "PTY"}, 2, "--dtr takes on or off, not 'maybe'"},
        BadUse{"mapWord",
               {"--map", "in-lf-crlf,crcr", "PTY"},
               2,
               "unknown conversion 'crcr': use in-lf-crlf, in-cr-lf, in-ignore-cr, out-cr-crlf, "
               "out-lf-crlf, out-del-bs or out-bs-del"},
        BadUse{"unknownShort", {"-xq", "PTY"}, 2, "unknown option '-q'"},
        BadUse{"flagWithValue", {"--echo=yes", "PTY"}, 2, "option '--echo' takes no value"},
        BadUse{"shortFlagWithValue", {"--hex=1", "PTY"}, 2, "option '--hex' takes no value"},
        BadUse{"abbreviatedWithValue", {"--stat=1", "PTY"}, 2, "option '--status' takes no value"},
        BadUse{"ambiguous", {"--lo", "PTY"}, 2, "option '--lo' is ambiguous (--log, --loopback)"},
        BadUse{"unknownWithValue", {"--colour=on", "PTY"}, 2, "unknown option '--colour'"},
        BadUse{"emptyLog", {"--log=", "PTY"}, 2, "option --log needs a value"},
        BadUse{"escapeWord", {"--escape", "ab", "PTY"}, 2, "--escape takes a letter (for Ctrl-letter), not 'ab'"},
        BadUse{"exitAfterZero", {"--exit-after", "0", "PTY"}, 2, "not a time in milliseconds: '0'"},
        // Refused before the device is opened (which moves DTR and RTS):
        // a device that is not there does not come first.
        BadUse{"speedZero", {"-b", "0", "/dev/cserialport-test-no-such-device"}, 3, "speed 0 is not supported"},
        BadUse{"cannotOpen",
               {"/dev/cserialport-test-no-such-device"},
               4,
               "sercat: cannot open /dev/cserialport-test-no-such-device: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<BadUse>& info) { return std::string(info.param.label); });

// Standard input and output on a terminal (the slave of a second pty).
class SercatTerminal : public ::testing::Test
{
protected:
    // The slave of m_console becomes the child's terminal, and its master is then both keyboard
    // and screen. GoogleTest skips the test body when an assertion here fails.
    void SetUp() override
    {
        // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process,
        // where a hangup or an interrupt key could send signals to the test itself.
        m_terminal = open(m_console.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_terminal, 0);
        ASSERT_EQ(tcgetattr(m_terminal, &m_before), 0);
        // The terminal has to start in canonical mode, or the later checks for raw and restored
        // settings would prove nothing.
        ASSERT_NE(m_before.c_lflag & ICANON, 0u);
    }
    void TearDown() override { close(m_terminal); }

    // Terminal settings belong to the device and not to a descriptor, so the child's changes can
    // be read through m_terminal, also after the child has ended. The local, input and output
    // flags are compared; the control flags and special characters are not.
    bool terminalRestored()
    {
        struct termios now;
        return tcgetattr(m_terminal, &now) == 0 && now.c_lflag == m_before.c_lflag && now.c_iflag == m_before.c_iflag &&
               now.c_oflag == m_before.c_oflag;
    }
    // All three flags must be off: no line buffering, no echo, and no signals from keys such as
    // Ctrl-C.
    bool terminalRaw()
    {
        struct termios now;
        return tcgetattr(m_terminal, &now) == 0 && (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    }

    // m_device stands for the serial line and m_console for the user's terminal. The test holds
    // the master of both.
    Pty m_device, m_console;
    int m_terminal = -1;
    // The settings before sercat starts, which terminalRestored compares against.
    struct termios m_before;
};

TEST_F(SercatTerminal, runs_raw_sends_keys_and_restores_the_terminal_on_ctrl_close_bracket)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    // Standard error is captured apart from the terminal. This message tells that the interactive
    // mode is on; keys sent earlier would still meet the terminal's cooked settings.
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    EXPECT_TRUE(terminalRaw());
    m_console.Send("ab\x03"); // Ctrl-C is a byte for the device here, not a signal
    EXPECT_EQ(m_device.Receive(3, std::chrono::seconds(20)), "ab\x03");
    m_device.Send("partial line");
    EXPECT_NE(readUntil(m_console, "partial line", 20).find("partial line"), std::string::npos);
    // 0x1d is the byte that Ctrl-] produces, and q after it quits.
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // The device's last text had no line end, so sercat must add one before it leaves. The earlier
    // read stopped at "partial line", which leaves just these two bytes.
    EXPECT_EQ(readUntil(m_console, "\r\n", 5), "\r\n") << "the prompt would land mid-line";
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, restores_the_terminal_when_a_signal_ends_it)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    ASSERT_TRUE(terminalRaw());
    kill(child.Pid(), SIGTERM);
    // SIGTERM is 15, so the expected value is 143, the status a shell reports for a process ended
    // by that signal.
    EXPECT_EQ(child.Wait(kExitBound), 128 + SIGTERM);
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, hex_lines_show_at_once_complete_in_place_and_end_in_cr_lf)
{
    Child child(sercat({"-x", m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_device.Send("abc");
    // No line end here, unlike the row written to a pipe: the cursor stays on the row so that it
    // can be drawn again.
    const std::string partial = "00000000  61 62 63                                          |abc|";
    EXPECT_EQ(readUntil(m_console, partial, 20), partial) << "three bytes must show without waiting for sixteen";
    m_device.Send("defghijklmnop");
    // Thirteen more bytes fill the row of 16. The carriage return goes back to the first column,
    // the full row covers the short one, and CR LF then closes it.
    const std::string whole = "\r00000000  61 62 63 64 65 66 67 68  69 6a 6b 6c 6d 6e 6f 70  |abcdefghijklmnop|\r\n";
    const std::string shown = readUntil(m_console, whole, 20); // may redraw on the way, if the bytes come apart
    ASSERT_GE(shown.size(), whole.size()) << shown;
    // Just the tail is compared, because the 13 bytes may arrive in pieces and cause redraws of a
    // half-filled row before the full one.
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
    // A raw terminal may not turn LF into CR LF, so the message must bring its own carriage return
    // or the next text would start in the middle of the screen.
    EXPECT_NE(child.Stderr().find("went away\r\n"), std::string::npos) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

TEST_F(SercatTerminal, another_escape_key_and_the_break_and_dtr_pulse_keys)
{
    // The letter a stands for Ctrl-A, byte 0x01, and the start message must name the new key
    // instead of Ctrl-].
    Child child(sercat({"--escape", "a", m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-A q quits, Ctrl-A h lists the commands", 20)) << child.Stderr();
    // Six bytes are typed and five reach the device: x, 0x1d, y, one 0x01 for the pair, and z.
    m_console.Send("x\x1dy\x01\x01z"); // Ctrl-] is a byte now; Ctrl-A twice sends one
    EXPECT_EQ(m_device.Receive(5, std::chrono::seconds(20)), "x\x1dy\x01z");
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be the single byte 0x1b. No split is needed before p or q.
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
    // Split for the same reason as above: d is a hex digit and would be read as part of the
    // escape.
    m_console.Send("\x1d"
                   "d");
    EXPECT_TRUE(child.WaitStderr("DTR: not available", 20)) << child.Stderr();
    m_console.Send("\x1dr");
    EXPECT_TRUE(child.WaitStderr("RTS: not available", 20)) << child.Stderr();
    // The first 0x1d opens a command and the second makes that command "send one", so four typed
    // bytes become three for the device.
    m_console.Send("x\x1d\x1dy"); // twice: one Ctrl-] for the device
    EXPECT_EQ(m_device.Receive(3, std::chrono::seconds(20)), "x\x1dy");
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

// Each of these must reach a pty through every form getopt_long takes.
TEST(Sercat, takes_every_option_form)
{
    // The forms are a long option with "=", a short one with its value attached, a cluster whose
    // last letter takes the next argument, "--" before the device, and parity words in mixed case.
    // With --status each run ends by itself.
    for (const std::vector<std::string>& form : {std::vector<std::string>{"--baud=9600", "--status", "PTY"},
                                                 {"-b9600", "--status", "PTY"},
                                                 {"-vxb", "9600", "--status", "PTY"},
                                                 {"--status", "-p", "EVEN", "--", "PTY"},
                                                 {"--parity=Odd", "--status", "PTY"}})
    {
        Pty pty;
        std::vector<std::string> argv = sercat({});
        std::string shown;
        for (const std::string& arg : form)
        {
            argv.push_back(arg == "PTY" ? pty.SlavePath() : arg);
            // Joins the arguments for the failure message, since a loop gives no test name to tell
            // the forms apart.
            shown += arg + " ";
        }
        Child child(argv);
        EXPECT_EQ(child.Wait(kExitBound), 0) << shown << child.Stderr();
        EXPECT_NE(child.Stdout().find("CTS: not available"), std::string::npos) << shown;
    }
}

TEST(Sercat, tells_the_real_reason_when_standard_output_fails)
{
    struct Case
    {
        const char* label;
        int fd;
        const char* reason;
    };
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process
    // without a word. Status 1 with a message shows that sercat outlives the signal and reports
    // the error.
    close(pipeFds[0]); // a reader that has gone
    // /dev/full is a Linux device on which every write fails with "No space left on device".
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    for (const Case& c : {Case{"a full device", full, "standard output failed: No space left on device"},
                          Case{"a closed pipe", pipeFds[1], "standard output failed: Broken pipe"}})
    {
        // The -1 leaves standard input to the pipe that WriteStdin uses, and c.fd takes the place
        // of standard output.
        Child child(sercat({"--loopback"}), -1, c.fd);
        child.WriteStdin("x\n");
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 1) << c.label;
        EXPECT_NE(child.Stderr().find(c.reason), std::string::npos) << c.label << ": " << child.Stderr();
    }
    close(full);
    close(pipeFds[1]);
}

TEST(Sercat, refuses_what_is_no_character_device_or_no_terminal)
{
    ScratchDir dir;
    {
        // The unnamed stream is destroyed at the end of the statement, so the text is in the file
        // before the child starts.
        std::ofstream(dir.Path("f")) << "kept\n";
        Child child(sercat({dir.ViaDev("f")}));
        child.WriteStdin("hi\n");
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 4) << child.Stderr();
        EXPECT_NE(child.Stderr().find("cannot open " + dir.ViaDev("f") + ": not a character device"), std::string::npos)
            << child.Stderr();
        // The file must be neither truncated nor written: the "hi" on standard input may not end
        // up in it.
        EXPECT_EQ(fileText(dir.Path("f")), "kept\n");
    }
    {
        // /dev/null passes the check for a character device but has no terminal settings, so it
        // reaches the second refusal with a message of its own.
        Child child(sercat({"/dev/null"}));
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 4) << child.Stderr();
        EXPECT_EQ(child.Stderr(), "sercat: cannot open /dev/null: not a terminal\n");
    }
}

TEST(Sercat, shows_the_library_lines_only_when_verbose)
{
    Child quiet(sercat({"/dev/cserialport-test-no-such-device"}));
    EXPECT_EQ(quiet.Wait(kExitBound), 4);
    // Compared whole: without -v the one line from sercat is all that may appear.
    EXPECT_EQ(quiet.Stderr(), "sercat: cannot open /dev/cserialport-test-no-such-device: No such file or directory\n");
    Child verbose(sercat({"-v", "/dev/cserialport-test-no-such-device"}));
    EXPECT_EQ(verbose.Wait(kExitBound), 4);
    EXPECT_NE(verbose.Stderr().find("failed twice"), std::string::npos) << verbose.Stderr();
}

TEST(Sercat, warns_when_a_line_cannot_be_set)
{
    Pty pty;
    // A pty has no modem lines, so both requests fail. That is a warning and not an error: the
    // status is still printed and the exit status stays 0.
    Child child(sercat({"--dtr", "off", "--rts=on", "--status", pty.SlavePath()}));
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_NE(child.Stderr().find("warning: cannot set DTR: "), std::string::npos) << child.Stderr();
    EXPECT_NE(child.Stderr().find("warning: cannot set RTS: "), std::string::npos) << child.Stderr();
}

TEST(Sercat, timestamps_each_received_line_and_logs_what_came)
{
    Pty pty;
    ScratchDir dir;
    // Text already in the log shows later whether sercat appends or starts the file over.
    std::ofstream(dir.Path("log")) << "before\n";
    Child child(sercat({"--timestamp", "--log", dir.Path("log"), "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("one\ntwo\nthr");
    // A stamp is 13 characters with its space, and the text is 4 + 4 + 3 = 11, so 50 bytes are
    // due. The third line counts although it has no line end yet.
    ASSERT_TRUE(child.WaitStdout(3 * 13 + 11, 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // "HH:MM:SS.mmm " before each line
    auto stamped = [](const std::string& text) {
        // Every digit becomes a 9, so any time of day gives the same shape and the separators are
        // still checked.
        std::string shape;
        for (char c : text.substr(0, 13))
            shape += (c >= '0' && c <= '9') ? '9' : c;
        return shape == "99:99:99.999 ";
    };
    const std::string out = child.Stdout();
    // Must be an assertion that stops the test: substr throws when its start lies beyond the end
    // of a shorter output.
    ASSERT_EQ(out.size(), 50u) << out;
    // The stamps start at 0, 17 and 34: 13 characters of stamp plus the 4 of "one\n" give 17, and
    // the same again for "two\n" gives 34.
    EXPECT_TRUE(stamped(out.substr(0, 13)) && stamped(out.substr(17, 13)) && stamped(out.substr(34, 13))) << out;
    EXPECT_EQ(out.substr(13, 4) + out.substr(30, 4) + out.substr(47), "one\ntwo\nthr") << out;
    // The log holds the bytes as they came, without the stamps that standard output has.
    EXPECT_EQ(fileText(dir.Path("log")), "before\none\ntwo\nthr") << "appended, raw";
}

TEST(Sercat, echoes_locally_and_maps_line_ends)
{
    Pty pty;
    Child child(sercat({"--echo", "--map", "out-lf-crlf,in-lf-crlf", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("a\nb");
    EXPECT_EQ(pty.Receive(4, std::chrono::seconds(20)), "a\r\nb");
    // Waits for the echo, which is mapped as well: the three typed bytes show as the four of
    // "a\r\nb". Had the device answered sooner, its text could come between them.
    ASSERT_TRUE(child.WaitStdout(4, 20));
    pty.Send("x\n");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "a\r\nbx\r\n");

    Pty crPty;
    Child cr(sercat({"--map=out-cr-crlf", "--idle", "100", crPty.SlavePath()}));
    cr.WriteStdin("c\r");
    EXPECT_EQ(crPty.Receive(3, std::chrono::seconds(20)), "c\r\n");
    cr.CloseStdin();
    EXPECT_EQ(cr.Wait(kExitBound), 0) << cr.Stderr();
}

// What is sent shows as a terminal shows typing: Enter as a new line, DEL and BS as an
// erase. In a dump, on lines of their own marked "sent".
TEST(Sercat, echo_shows_typing_as_a_terminal_does_and_marks_it_in_a_dump)
{
    Pty pty;
    Child child(sercat({"--echo", "--idle", "100", pty.SlavePath()}));
    child.WriteStdin("abcdef\rXYZ\x7f\b\r");
    EXPECT_EQ(pty.Receive(13, std::chrono::seconds(20)), "abcdef\rXYZ\x7f\b\r") << "sent as typed";
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // Each carriage return shows as CR LF. DEL and BS each show as back, blank, back, which
    // removes Z and then Y from the screen.
    EXPECT_EQ(child.Stdout(), "abcdef\r\nXYZ\b \b\b \b\r\n");

    Pty hexPty;
    Child hex(sercat({"-x", "--echo", "--idle", "300", hexPty.SlavePath()}));
    hex.WriteStdin("ab");
    // The typed bytes must be through before the device answers, so that the "sent" row comes
    // first.
    ASSERT_EQ(hexPty.Receive(2, std::chrono::seconds(20)), "ab");
    hexPty.Send("xyz");
    // Sent bytes do not count in the offsets: the first received row still starts at 0.
    const std::string shown = "sent      61 62                                             |ab|\n"
                              "00000000  78 79 7a                                          |xyz|\n";
    ASSERT_TRUE(hex.WaitStdout(shown.size(), 20)) << hex.Stdout();
    hex.CloseStdin();
    EXPECT_EQ(hex.Wait(kExitBound), 0) << hex.Stderr();
    EXPECT_EQ(hex.Stdout(), shown);
}

TEST(Sercat, maps_carriage_returns_deletes_and_backspaces)
{
    // typed goes to standard input and sent is what must reach the device; received is what the
    // device answers and shown what must come out on standard output.
    struct Case
    {
        const char* map;
        std::string typed, sent, received, shown;
    };
    // In-cr-lf changes each CR alone, so CR LF becomes two line feeds, while in-ignore-cr drops
    // them and leaves "ab\n". The two out cases change one erase byte into the other and leave the
    // one that already fits as it is.
    for (const Case& c :
         {Case{"in-cr-lf", "", "", "a\rb\r\n", "a\nb\n\n"}, Case{"in-ignore-cr", "", "", "a\rb\r\n", "ab\n"},
          Case{"out-del-bs", "x\x7fy\b", "x\by\b", "", ""}, Case{"out-bs-del", "x\by\x7f", "x\x7fy\x7f", "", ""}})
    {
        Pty pty;
        Child child(sercat({"--map", c.map, "--idle", "200", pty.SlavePath()}));
        // The added "?" proves that the port is open, also in the cases where nothing else is
        // typed. It is the extra byte in the count below.
        child.WriteStdin(c.typed + "?");
        EXPECT_EQ(pty.Receive(c.sent.size() + 1, std::chrono::seconds(20)), c.sent + "?") << c.map;
        pty.Send(c.received);
        ASSERT_TRUE(child.WaitStdout(c.shown.size(), 20)) << c.map;
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        EXPECT_EQ(child.Stdout(), c.shown) << c.map;
    }
}

// Speeds beyond the library's table are set on the device by sercat itself: a constant
// the kernel has (1500000), and one it has none for, through BOTHER (250000, DMX).
TEST(Sercat, sets_speeds_beyond_the_table_on_the_device)
{
    // 0010000 is octal and is the BOTHER mark itself. The second case thus checks that the speed
    // was set by number, not which number the device holds.
    for (const std::pair<const char*, speed_t>& speed :
         {std::make_pair("1500000", static_cast<speed_t>(B1500000)), std::make_pair("250000", speed_t{0010000})})
    {
        Pty pty;
        const int holder = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY); // the settings outlast sercat
        ASSERT_GE(holder, 0);
        struct termios probe;
        ASSERT_EQ(tcgetattr(holder, &probe), 0);
        cfsetspeed(&probe, B1500000);
        // tcsetattr reports success if it could make any of the changes, so the speed has to be
        // read back to know that it was kept.
        if (tcsetattr(holder, TCSANOW, &probe) != 0 || tcgetattr(holder, &probe) != 0 ||
            cfgetospeed(&probe) != B1500000)
        {
            // qemu-user carries no speed above 460800 between the program and the kernel.
            std::printf("skipped: this system call layer keeps no speed above 460800\n");
            close(holder);
            return;
        }
        // Back to 9600, so that the 1500000 of the probe cannot pass for a speed set by sercat.
        cfsetspeed(&probe, B9600);
        ASSERT_EQ(tcsetattr(holder, TCSANOW, &probe), 0);
        Child child(sercat({"-b", speed.first, "--status", pty.SlavePath()}));
        const int status = child.Wait(kExitBound);
        if (child.Stderr().find("Function not implemented") != std::string::npos)
        {
            std::printf("skipped %s: no termios2 here (qemu-user has none)\n", speed.first);
            close(holder);
            // Just this speed is passed over, while the probe above ends the whole test.
            continue;
        }
        EXPECT_EQ(status, 0) << child.Stderr();
        struct termios settings;
        ASSERT_EQ(tcgetattr(holder, &settings), 0);
        EXPECT_EQ(cfgetospeed(&settings), speed.second) << speed.first;
        close(holder);
    }
}

// --list: name, driver and the stable names, from the kernel's tree (here one made up).
TEST(Sercat, lists_the_serial_devices_with_their_drivers_and_stable_names)
{
    ScratchDir dir;
    namespace fs = std::filesystem;
    const fs::path root = dir.Path("root");
    const fs::path devices = root / "sys/devices", tty = root / "sys/class/tty";
    // tty1 and ptmx get a directory but no "device" link, which is what must keep them out of the
    // list.
    for (const char* made :
         {"sys/class/tty/ttyS10", "sys/class/tty/ttyS2", "sys/class/tty/ttyUSB0", "sys/class/tty/tty1",
          "sys/class/tty/ptmx", "sys/devices/serial8250/tty/ttyS2", "sys/devices/usb1/1-1:1.0/ttyUSB0",
          "sys/bus/usb-serial/drivers/ftdi_sio", "sys/bus/platform/drivers/serial8250", "dev/serial/by-id"})
        fs::create_directories(root / made);
    fs::create_directory_symlink(devices / "serial8250", tty / "ttyS2/device");
    fs::create_directory_symlink(devices / "serial8250", tty / "ttyS10/device");
    // The driver's name is the last part of this link's target, here serial8250.
    fs::create_directory_symlink(root / "sys/bus/platform/drivers/serial8250", devices / "serial8250/driver");
    std::ofstream(tty / "ttyS2/type") << "4\n";
    // The port with type 0 is the one listed with "no UART found"; ttyS2, which has another type,
    // is listed without a remark.
    std::ofstream(tty / "ttyS10/type") << "0\n";
    fs::create_directory_symlink(devices / "usb1/1-1:1.0/ttyUSB0", tty / "ttyUSB0/device");
    fs::create_directory_symlink(root / "sys/bus/usb-serial/drivers/ftdi_sio", devices / "usb1/1-1:1.0/ttyUSB0/driver");
    // The target is relative and leads to dev/ttyUSB0 under the made-up root. No such file is
    // created there, so matching the name must not need the target to exist.
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");

    // Set before the child starts, as it inherits the environment at that moment, and removed
    // afterwards so that later children do not see the made-up tree.
    setenv("SERCAT_LIST_ROOT", root.c_str(), 1);
    Child child(sercat({"--list"}));
    unsetenv("SERCAT_LIST_ROOT");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // The ports are ordered by number, so ttyS2 comes before ttyS10, which plain text order would
    // turn round. Names are padded to 16 columns.
    EXPECT_EQ(child.Stdout(), "/dev/ttyS2      serial8250\n"
                              "/dev/ttyS10     serial8250 (no UART found)\n"
                              "/dev/ttyUSB0    ftdi_sio  /dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0\n")
        << "consoles and ptys have no device behind them";
}

// The device is reached through a link, as udev names a USB adapter: the link goes when
// the device does, and comes back pointing at the new one.
TEST(Sercat, reconnects_when_the_device_comes_back)
{
    ScratchDir dir;
    const std::string link = dir.Path("ttyUSB0");
    // Held by pointer so that the test can destroy the device in the middle and make a new one.
    auto pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    Child child(sercat({"--reconnect", dir.ViaDev("ttyUSB0")}));
    child.WriteStdin("1");
    ASSERT_EQ(pty->Receive(1, std::chrono::seconds(20)), "1");
    pty->Send("before ");
    ASSERT_TRUE(child.WaitStdout(7, 20));

    // The link goes before the device, so sercat finds no name to open while it waits. A link left
    // behind could lead to a new pty that was given the old slave's name.
    unlink(link.c_str());
    pty.reset(); // unplugged
    ASSERT_TRUE(child.WaitStderr("went away; waiting for it to come back", 20)) << child.Stderr();
    child.WriteStdin("2"); // waits in the pipe while the device is away
    pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(child.WaitStderr("is back", 20)) << child.Stderr();
    EXPECT_EQ(pty->Receive(1, std::chrono::seconds(20)), "2");
    pty->Send("after");
    // 7 bytes of "before " and 5 of "after": output goes on where it stopped, in the same process.
    ASSERT_TRUE(child.WaitStdout(12, 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "before after");
}

TEST_F(SercatTerminal, reconnects_in_interactive_mode_and_quits_while_waiting)
{
    ScratchDir dir;
    const std::string link = dir.Path("ttyUSB0");
    auto pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    Child child(sercat({"--reconnect", dir.ViaDev("ttyUSB0")}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();

    unlink(link.c_str());
    pty.reset();
    ASSERT_TRUE(child.WaitStderr("waiting for it to come back\r\n", 20)) << child.Stderr();
    pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(child.WaitStderr("is back\r\n", 20)) << child.Stderr();
    m_console.Send("k");
    EXPECT_EQ(pty->Receive(1, std::chrono::seconds(20)), "k");
    pty->Send("shown");
    EXPECT_NE(readUntil(m_console, "shown", 20).find("shown"), std::string::npos);

    // A second loss, after a successful return, shows that sercat goes back to waiting and still
    // listens to the keys there. Quitting then gives status 0 and not the 5 of a lost device.
    unlink(link.c_str());
    pty.reset();
    ASSERT_TRUE(child.WaitStderr("went away; waiting", 20)) << child.Stderr();
    m_console.Send("\x1dq"); // gives up waiting
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

// A real UART driver reports and sets every modem line; the emulated boards give
// SERCAT_UART. On the host no test opens a real serial port.
TEST(Sercat, sets_and_reports_the_modem_lines_of_a_real_uart)
{
    const char* uart = std::getenv("SERCAT_UART");
    if (uart == nullptr)
        GTEST_SKIP() << "needs a real UART: SERCAT_UART (set on the emulated boards)";
    // DTR and RTS get opposite values in both rounds, so a mix-up of the two lines would be
    // noticed.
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
            // The name with its colon and space is 5 characters, and "not available" is 13.
            // Whether these inputs are on or off depends on the wiring, so all that is asked is
            // that the driver reports them.
            EXPECT_NE(lines.compare(at + 5, 13, "not available"), 0) << lines;
        }
    }
}

// A real UART takes a speed beyond the table that its clock can make (28800: divisor 4 of
// the 16550's 115200), refuses one it cannot (4000000 is far beyond its clock), and sends
// a break and pulses DTR from the keys.
TEST_F(SercatTerminal, sets_speeds_sends_a_break_and_pulses_dtr_on_a_real_uart)
{
    const char* uart = std::getenv("SERCAT_UART");
    if (uart == nullptr)
        GTEST_SKIP() << "needs a real UART: SERCAT_UART (set on the emulated boards)";
    Child fits(sercat({"-b", "28800", "--status", uart}));
    EXPECT_EQ(fits.Wait(kExitBound), 0) << fits.Stderr();
    Child beyond(sercat({"-b", "4000000", "--status", uart}));
    EXPECT_EQ(beyond.Wait(kExitBound), 3);
    // The message goes on with the speed the driver chose, which depends on the hardware, so the
    // comparison stops before it.
    EXPECT_NE(beyond.Stderr().find(std::string("speed 4000000 is not supported by ") + uart + ": the driver set "),
              std::string::npos)
        << beyond.Stderr();

    Child child(sercat({uart}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("\x1d"
                   "b");
    EXPECT_TRUE(child.WaitStderr("break sent\r\n", 20)) << child.Stderr();
    // Taken before the key is sent, so the span covers the whole pulse and cannot be less than its
    // 250 ms.
    const auto start = Clock::now();
    m_console.Send("\x1dp");
    EXPECT_TRUE(child.WaitStderr("DTR pulsed: off for 250 ms\r\n", 20)) << child.Stderr();
    EXPECT_GE(secondsSince(start), 0.25);
    m_console.Send("\x1ds");
    EXPECT_TRUE(child.WaitStderr("DTR: on\r\n", 20)) << "raised again: " << child.Stderr();
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}
