// SPDX-License-Identifier: MIT
// sercat run as a process against pseudo-terminals: its options, what it shows, and its
// usage errors.
#include "common/Pty.h"
#include "support/Child.h"
#include "support/NamedCase.h"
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

// Both directions carry raw binary, so an option that converts or shows bytes would spoil this
// test. The device's half begins only after the child's half has come through, which also proves
// the port is open before the pty sends.
TEST(SercatOptions, copies_binary_data_both_ways)
{
    Pty pty;
    Child child(sercat({pty.SlavePath(), "--idle", "200"}));
    const std::string toDevice = allBytes(4);
    child.WriteStdin(toDevice);
    // Compared inside EXPECT_TRUE, not EXPECT_EQ, so a mismatch does not dump hundreds of raw
    // control bytes into the test log; the last check prints just the size for the same reason.
    EXPECT_TRUE(pty.Receive(toDevice.size(), std::chrono::seconds(20)) == toDevice);

    const std::string fromDevice = allBytes(8);
    pty.Send(fromDevice);
    // Standard input stays open until every byte has come out. Closed earlier, it would start the
    // 200 ms idle time, and a slow machine could lose the tail of the data.
    EXPECT_TRUE(child.WaitStdout(fromDevice.size(), 20));
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(child.Stdout() == fromDevice) << child.Stdout().size() << " bytes";
}

TEST(SercatOptions, hex_shows_offsets_bytes_and_text)
{
    Pty pty;
    Child child(sercat({"-x", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?"); // once it comes through, the port is open
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("hello, serial world\n");
    // The 20 bytes sent make one full row of 16 and one of 4: the second row starts at offset
    // 0x10, its missing bytes are padded with blanks so that the text column stays in place, and
    // the line feed 0a shows as a dot.
    const std::string shown = "00000000  68 65 6c 6c 6f 2c 20 73  65 72 69 61 6c 20 77 6f  |hello, serial wo|\n"
                              "00000010  72 6c 64 0a                                       |rld.|\n";
    // Shown before standard input ends: the idle time counts from there, and an emulated
    // board may take longer than that to bring the bytes through.
    EXPECT_TRUE(child.WaitStdout(shown.size(), 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), shown);
}

// A row is full at 16 bytes, so three bytes come out only because sercat stops waiting for more.
// The next row then starts at offset 3, where the data goes on, and not at the next multiple of
// 16.
TEST(SercatOptions, hex_shows_a_partial_line_after_a_pause_and_goes_on_at_the_next_offset)
{
    Pty pty;
    Child child(sercat({"-x", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("abc");
    const std::string first = "00000000  61 62 63                                          |abc|\n";
    // The first row must be on the screen before "de" is sent, or all five bytes could land in one
    // row.
    EXPECT_TRUE(child.WaitStdout(first.size(), 20)) << "nothing shown of three bytes: " << child.Stdout();
    EXPECT_EQ(child.Stdout(), first);
    pty.Send("de");
    const std::string second = "00000003  64 65                                             |de|\n";
    EXPECT_TRUE(child.WaitStdout(first.size() + second.size(), 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), first + second);
}

TEST(SercatOptions, ends_once_nothing_has_arrived_for_the_idle_time)
{
    Pty pty;
    // Taken before the child starts, so the time measured holds its start-up as well. That can
    // only lengthen it: the lower bound of 0.4 s stays valid on a slow machine, and no upper bound
    // but kExitBound is set.
    const auto start = Clock::now();
    Child child(sercat({pty.SlavePath(), "--idle", "400"}));
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_GE(secondsSince(start), 0.4);
}

// No device and no --idle here: the end of standard input alone must end the run, and only after
// what was typed has come back.
TEST(SercatOptions, loopback_echoes_standard_input)
{
    Child child(sercat({"--loopback"}));
    child.WriteStdin("hello\n");
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "hello\n");
}

TEST(SercatOptions, help_lists_the_exit_statuses_and_version_names_itself)
{
    Child help(sercat({"--help"}));
    EXPECT_EQ(help.Wait(kExitBound), 0);
    // Each entry is looked for anywhere in the help text, so wording around it may change freely.
    // Those with a line feed inside also pin that the two lines follow each other.
    for (const char* line : {"0  done",
                             "2  bad usage",
                             "3  the speed, framing or flow control is not supported",
                             "4  the device cannot",
                             "5  the device went away",
                             "rfc2217://HOST:PORT",
                             "socket://HOST:PORT",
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
                             "--framing FORMAT",
                             "--flow KIND",
                             "--quiet",
                             "B         set the speed",
                             "P         set the framing",
                             "F         flow control",
                             "l         start the log",
                             "Usage: sercat [options] DEVICE\n  or:  sercat [options] --loopback\n",
                             "Examples:\n  sercat -b 115200 ttyUSB0\n",
                             "b         send a break",
                             "p         pulse DTR",
                             "/dev/ttyS4 and /dev/ttyS5",
                             "any other (921600, 1500000, 250000) is tried"})
        EXPECT_NE(help.Stdout().find(line), std::string::npos) << line;
    Child version(sercat({"--version"}));
    EXPECT_EQ(version.Wait(kExitBound), 0);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix; the
    // version number after it is left open.
    EXPECT_EQ(version.Stdout().rfind("sercat ", 0), 0u) << version.Stdout();
}

// One row of the table below: a command line that must fail, the exit status it must give and the
// words that must explain it.
struct BadUse
{
    // Handed to the suite's name generator through NAMED_CASE. googletest wants these names unique
    // and made of letters, digits and underscores, so a new row needs a label of that form.
    const char* label;
    std::vector<std::string> args; // "PTY" stands for a pty slave
    int status;
    // With status 2 this is the whole message, without the "sercat: " before it and the hint after
    // it. With any other status it may be any part of standard error, which is why some rows carry
    // the prefix and the line feed themselves.
    const char* message;
};

NAMED_CASE(BadUse, label)

class SercatOptionsBadUse : public ::testing::TestWithParam<BadUse>
{
};

TEST_P(SercatOptionsBadUse, gets_a_clear_message_and_its_own_status)
{
    Pty pty;
    // Starts from the command for sercat with no arguments; the row's own are appended in order,
    // with the placeholder replaced by this pty's path.
    std::vector<std::string> argv = sercat({});
    for (const std::string& arg : GetParam().args)
        argv.push_back(arg == "PTY" ? pty.SlavePath() : arg);
    Child child(argv);
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), GetParam().status) << child.Stderr();
    EXPECT_NE(child.Stderr().find(GetParam().message), std::string::npos) << child.Stderr();
    // Bad usage is compared whole, so nothing else may be printed. The row "noDevice" must give
    // exactly "sercat: no device given", a line feed, and the line that points to --help. Statuses
    // 3 and 4 come without that hint, so only the search above covers them.
    if (GetParam().status == 2)
    {
        EXPECT_EQ(child.Stderr(), std::string("sercat: ") + GetParam().message + "\nTry 'sercat --help'.\n");
    }
    EXPECT_EQ(child.Stderr().find("CSerialPort::"), std::string::npos) << "the library's lines only with -v";
}

// Messages name an option by its full long name however it was typed: "-b" with nothing after it
// is reported as --baud, "--stat=1" as --status, and "--lo" lists all three options it could mean.
// In a bundle of short options only the bad letter is named, so "-xq" gives '-q'. The conflict
// with --rts is worded with --rtscts even when flow control was asked for as "--flow rts". Rows
// without "PTY" leave the pty unused.
INSTANTIATE_TEST_SUITE_P(
    SercatOptions, SercatOptionsBadUse,
    ::testing::Values(
        BadUse{"unknownOption", {"--frobnicate", "PTY"}, 2, "unknown option '--frobnicate'"},
        BadUse{"noDevice", {"-x"}, 2, "no device given"},
        BadUse{"speedNotNumber", {"-b", "fast", "PTY"}, 2, "not a speed: 'fast'"},
        BadUse{"missingValue", {"PTY", "-b"}, 2, "option --baud needs a value"},
        BadUse{"parityWord",
               {"-p", "purple", "PTY"},
               2,
               "unknown parity 'purple': use none, even, odd, mark or space (or n, e, o, m, s)"},
        BadUse{"framingWord",
               {"--framing", "9N1", "PTY"},
               2,
               "--framing takes data bits (5-8), a parity (N, E, O, M, S) and stop bits (1, 2) as in 8N1 or 7E1, "
               "not '9N1'"},
        BadUse{"flowWord", {"--flow", "maybe", "PTY"}, 2, "--flow takes none, rts or xon, not 'maybe'"},
        BadUse{"rtsWithRtsFlow",
               {"--flow", "rts", "--rts", "off", "PTY"},
               2,
               "--rts cannot be used with --rtscts: flow control drives RTS"},
        // Accepted once, and then did nothing.
        BadUse{"logStampsWithoutLog", {"--log-timestamps", "PTY"}, 2, "--log-timestamps needs --log"},
        BadUse{"quietAndVerbose", {"--quiet", "-v", "PTY"}, 2, "--quiet and --verbose say opposite things"},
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
        BadUse{"ambiguous", {"--lo", "PTY"}, 2, "option '--lo' is ambiguous (--log, --log-timestamps, --loopback)"},
        // getopt is still on "-Zx" when it refuses Z: the sound option before it is not at fault.
        BadUse{"unknownShortAfterLong", {"--echo", "-Zx", "PTY"}, 2, "unknown option '-Z'"},
        BadUse{"unknownWithValue", {"--colour=on", "PTY"}, 2, "unknown option '--colour'"},
        BadUse{"emptyLog", {"--log=", "PTY"}, 2, "option --log needs a value"},
        BadUse{"scriptWithStatus", {"--expect", "x", "--status", "PTY"}, 2, "a script takes no --status"},
        BadUse{"exitAfterNoScript",
               {"--exit-after-script", "PTY"},
               2,
               "--exit-after-script needs a script (--script, --expect, --send, ...)"},
        BadUse{"escapeWord", {"--escape", "ab", "PTY"}, 2, "--escape takes a letter (for Ctrl-letter), not 'ab'"},
        // Letters whose Ctrl-key a keyboard or terminal sends or takes itself: with Ctrl-M,
        // Enter on a login prompt ended the session.
        BadUse{
            "escapeEnter", {"--escape", "m", "PTY"}, 2, "--escape m: Ctrl-M is the Enter key; choose another letter"},
        BadUse{"escapeBackspace",
               {"--escape", "H", "PTY"},
               2,
               "--escape H: Ctrl-H is the Backspace key; choose another letter"},
        BadUse{"escapeTab", {"--escape", "i", "PTY"}, 2, "--escape i: Ctrl-I is the Tab key; choose another letter"},
        BadUse{"escapeLineFeed",
               {"--escape", "j", "PTY"},
               2,
               "--escape j: Ctrl-J is the line feed (Ctrl-Enter, and Enter on some terminals); choose another letter"},
        BadUse{"escapeXon",
               {"--escape", "q", "PTY"},
               2,
               "--escape q: Ctrl-Q is XON, which terminals and consoles take for flow control; choose another letter"},
        BadUse{"escapeXoff",
               {"--escape", "s", "PTY"},
               2,
               "--escape s: Ctrl-S is XOFF, which terminals and consoles take for flow control; choose another letter"},
        BadUse{"exitAfterZero", {"--exit-after", "0", "PTY"}, 2, "not a time in milliseconds: '0'"},
        BadUse{"setWithoutValue",
               {"--set", "image", "PTY"},
               2,
               "--set takes NAME=VALUE (a name of letters, digits, _ and -), not 'image'"},
        BadUse{"setBadName",
               {"--set", "1x=y", "PTY"},
               2,
               "--set takes NAME=VALUE (a name of letters, digits, _ and -), not '1x=y'"},
        // Refused before the device is opened (which moves DTR and RTS):
        // a device that is not there does not come first.
        BadUse{"speedZero", {"-b", "0", "/dev/cserialport-test-no-such-device"}, 3, "speed 0 is not supported"},
        BadUse{"noSuchDevice",
               {"/dev/cserialport-test-no-such-device"},
               4,
               "sercat: cannot open /dev/cserialport-test-no-such-device: No such file or directory\n"},
        BadUse{"noSuchDeviceAsTyped",
               {"cserialport-test-no-such-device"},
               4,
               "sercat: cannot open cserialport-test-no-such-device: No such file or directory\n"}),
    CaseName<BadUse>);

// Each of these must reach a pty through every form getopt_long takes.
TEST(SercatOptions, takes_every_option_form)
{
    // The forms cover a value joined by "=", one glued to its letter, short flags bundled before
    // an option that takes the next argument, and "--" before the device. Values are tried in
    // upper, lower and mixed case, and "x" stands for xon. Each form carries --status, which makes
    // the run end by itself without any input.
    for (const std::vector<std::string>& form : {std::vector<std::string>{"--baud=9600", "--status", "PTY"},
                                                 {"-b9600", "--status", "PTY"},
                                                 {"-vxb", "9600", "--status", "PTY"},
                                                 {"--status", "-p", "EVEN", "--", "PTY"},
                                                 {"--parity=Odd", "--status", "PTY"},
                                                 {"-pe", "--status", "PTY"},
                                                 {"--framing=8n2", "--flow", "x", "--status", "PTY"}})
    {
        // A new pty for each form, so that settings made through one form cannot be left on the
        // line for the next.
        Pty pty;
        std::vector<std::string> argv = sercat({});
        std::string shown;
        for (const std::string& arg : form)
        {
            argv.push_back(arg == "PTY" ? pty.SlavePath() : arg);
            shown += arg + " ";
        }
        Child child(argv);
        EXPECT_EQ(child.Wait(kExitBound), 0) << shown << child.Stderr();
        // Exit status 0 alone could come from a run that never got to the device; a line of the
        // status report shows that the options were taken and the pty was opened.
        EXPECT_NE(child.Stdout().find("CTS: not available"), std::string::npos) << shown;
    }
}

TEST(SercatOptions, tells_the_real_reason_when_standard_output_fails)
{
    struct Case
    {
        const char* label;
        int fd;
        const char* reason;
    };
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // With no reader left, a write to the other end fails with EPIPE and raises SIGPIPE, which
    // ends a process by default. The message expected below can only be printed by a sercat that
    // outlives the signal.
    close(pipeFds[0]); // a reader that has gone
    // Opening /dev/full works, but each write to it fails with ENOSPC, so the error shows up only
    // when the output is written.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    for (const Case& c : {Case{"a full device", full, "standard output failed: No space left on device"},
                          Case{"a closed pipe", pipeFds[1], "standard output failed: Broken pipe"}})
    {
        // c.fd takes the place of the child's standard output, so there is no Stdout() to check
        // here: the exit status and standard error tell the result.
        Child child(sercat({"--loopback"}), -1, c.fd);
        child.WriteStdin("x\n");
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 1) << c.label;
        EXPECT_NE(child.Stderr().find(c.reason), std::string::npos) << c.label << ": " << child.Stderr();
    }
    // Kept open until both cases have run, since each child gets its descriptor from this process
    // when it starts.
    close(full);
    close(pipeFds[1]);

    // A full disk under --log names the log, not standard output.
    Child logged(sercat({"--loopback", "--log", "/dev/full"}));
    // The log opens without trouble, so it takes a line of data to bring the failure out. That
    // line could still be shown, which is why the message must blame the log alone.
    logged.WriteStdin("x\n");
    logged.CloseStdin();
    EXPECT_EQ(logged.Wait(kExitBound), 1);
    EXPECT_EQ(logged.Stderr(), "sercat: cannot write the log /dev/full: No space left on device\n");
}

TEST(SercatOptions, refuses_what_is_no_character_device_or_no_terminal)
{
    ScratchDir dir;
    {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before sercat starts.
        std::ofstream(dir.Path("f")) << "kept\n";
        Child child(sercat({dir.ViaDev("f")}));
        // Input is offered on purpose: had sercat opened the file as a device, "hi" would end up
        // in it and the comparison of its text below would fail.
        child.WriteStdin("hi\n");
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 4) << child.Stderr();
        EXPECT_NE(child.Stderr().find("cannot open " + dir.ViaDev("f") + ": not a character device"), std::string::npos)
            << child.Stderr();
        EXPECT_EQ(fileText(dir.Path("f")), "kept\n");
    }
    {
        // /dev/null is a character device, so it passes the check that stopped the plain file and
        // must be refused by the next one, with a reason of its own.
        Child child(sercat({"/dev/null"}));
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 4) << child.Stderr();
        EXPECT_EQ(child.Stderr(), "sercat: cannot open /dev/null: not a terminal\n");
    }
    {
        // A bare name is one in /dev: when only the working directory has it, the
        // message names what was tried and how to name the file here.
        std::ofstream(dir.Path("cserialport-test-tty")) << "kept\n";
        // Given a null buffer, getcwd allocates one of the right size, which has to be released
        // with free.
        char* here = getcwd(nullptr, 0);
        // The working directory belongs to the whole test process. It is changed only while the
        // child starts, which keeps the directory it was started in, and is put back at once so
        // that later tests do not run in the scratch directory.
        ASSERT_EQ(chdir(dir.Path("").c_str()), 0);
        Child child(sercat({"cserialport-test-tty"}));
        // EXPECT and not ASSERT: a failure here must not return before the buffer is freed.
        EXPECT_EQ(chdir(here), 0);
        std::free(here);
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 4) << child.Stderr();
        EXPECT_EQ(child.Stderr(), "sercat: cannot open cserialport-test-tty: No such file or directory "
                                  "(/dev/cserialport-test-tty tried: a name without a slash is one in /dev; "
                                  "./cserialport-test-tty opens the one here)\n");
    }
}

TEST(SercatOptions, shows_the_library_lines_only_when_verbose)
{
    Child quiet(sercat({"/dev/cserialport-test-no-such-device"}));
    EXPECT_EQ(quiet.Wait(kExitBound), 4);
    // Compared whole, so a single line from the library would fail it. The verbose run is only
    // searched for a fragment, because there the library's lines come on top of the message.
    EXPECT_EQ(quiet.Stderr(), "sercat: cannot open /dev/cserialport-test-no-such-device: No such file or directory\n");
    Child verbose(sercat({"-v", "/dev/cserialport-test-no-such-device"}));
    EXPECT_EQ(verbose.Wait(kExitBound), 4);
    EXPECT_NE(verbose.Stderr().find("failed twice"), std::string::npos) << verbose.Stderr();
}

TEST(SercatOptions, timestamps_each_received_line_and_logs_what_came)
{
    Pty pty;
    ScratchDir dir;
    // The log has a line before sercat opens it, which shows that --log appends and does not
    // truncate.
    std::ofstream(dir.Path("log")) << "before\n";
    Child child(sercat({"--timestamp", "--log", dir.Path("log"), "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("one\ntwo\nthr");
    // Three stamps of 13 characters and the 11 bytes sent make 50. The last line has no line feed
    // yet, but its stamp and text must show all the same.
    ASSERT_TRUE(child.WaitStdout(3 * 13 + 11, 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // "HH:MM:SS.mmm " before each line
    auto stamped = [](const std::string& text) {
        std::string shape;
        // Each digit becomes a 9 and other characters stay, so "12:34:56.789 " turns into
        // "99:99:99.999 ". Only the shape is checked, not whether the time is right.
        for (char c : text.substr(0, 13))
            shape += (c >= '0' && c <= '9') ? '9' : c;
        return shape == "99:99:99.999 ";
    };
    const std::string out = child.Stdout();
    // An ASSERT, because the fixed offsets below need the full length: substr throws when its
    // start lies beyond the end.
    ASSERT_EQ(out.size(), 50u) << out;
    // The stamps start at 0, 17 and 34: each takes 13 characters, and "one" and "two" with their
    // line feeds take 4 more. The text is therefore at 13, 30 and 47, where the next check puts it
    // together again.
    EXPECT_TRUE(stamped(out.substr(0, 13)) && stamped(out.substr(17, 13)) && stamped(out.substr(34, 13))) << out;
    EXPECT_EQ(out.substr(13, 4) + out.substr(30, 4) + out.substr(47), "one\ntwo\nthr") << out;
    EXPECT_EQ(fileText(dir.Path("log")), "before\none\ntwo\nthr") << "appended, raw";

    // --log-timestamps: the log's lines carry the same stamps, the screen keeps its own.
    Pty other;
    Child logged(sercat({"--log", dir.Path("stamped"), "--log-timestamps", "--idle", "200", other.SlavePath()}));
    logged.WriteStdin("?");
    ASSERT_EQ(other.Receive(1, std::chrono::seconds(20)), "?");
    other.Send("one\ntw");
    // Six bytes is the length of "one\ntw" without stamps: the option must change the log and
    // leave the screen alone.
    ASSERT_TRUE(logged.WaitStdout(6, 20)) << logged.Stdout();
    logged.CloseStdin();
    EXPECT_EQ(logged.Wait(kExitBound), 0) << logged.Stderr();
    EXPECT_EQ(logged.Stdout(), "one\ntw") << "unstamped without --timestamp";
    const std::string log = fileText(dir.Path("stamped"));
    // Two stamps and six bytes of text make 32. The second line is unfinished but is stamped as
    // well, at offset 17, with its text from 30 on.
    ASSERT_EQ(log.size(), 2 * 13 + 6u) << log;
    EXPECT_TRUE(stamped(log.substr(0, 13)) && stamped(log.substr(17, 13))) << log;
    EXPECT_EQ(log.substr(13, 4) + log.substr(30), "one\ntw") << log;
}

TEST(SercatOptions, echoes_locally_and_maps_line_ends)
{
    Pty pty;
    Child child(sercat({"--echo", "--map", "out-lf-crlf,in-lf-crlf", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("a\nb");
    // Three typed bytes become four on the line, as the line feed turns into CR LF.
    EXPECT_EQ(pty.Receive(4, std::chrono::seconds(20)), "a\r\nb");
    // The echo is awaited before the device answers, which fixes the order on the screen: four
    // bytes of "a\r\nb", then three of "x\r\n", seven in all.
    ASSERT_TRUE(child.WaitStdout(4, 20));
    pty.Send("x\n");
    EXPECT_TRUE(child.WaitStdout(7, 20)) << child.Stdout();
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
TEST(SercatOptions, echo_shows_typing_as_a_terminal_does_and_marks_it_in_a_dump)
{
    Pty pty;
    Child child(sercat({"--echo", "--idle", "100", pty.SlavePath()}));
    child.WriteStdin("abcdef\rXYZ\x7f\b\r");
    // All 13 bytes reach the device unchanged: the echo alters only what is shown, never what is
    // sent.
    EXPECT_EQ(pty.Receive(13, std::chrono::seconds(20)), "abcdef\rXYZ\x7f\b\r") << "sent as typed";
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // A carriage return shows as CR LF. DEL and BS each show as backspace, blank, backspace, which
    // wipes one character, so Z and then Y disappear from the screen.
    EXPECT_EQ(child.Stdout(), "abcdef\r\nXYZ\b \b\b \b\r\n");

    Pty hexPty;
    Child hex(sercat({"-x", "--echo", "--idle", "300", hexPty.SlavePath()}));
    hex.WriteStdin("ab");
    // The device answers only after it has "ab", so the sent row comes first. Sent bytes do not
    // count towards the offset: the received row after it still starts at 00000000.
    ASSERT_EQ(hexPty.Receive(2, std::chrono::seconds(20)), "ab");
    hexPty.Send("xyz");
    const std::string shown = "sent      61 62                                             |ab|\n"
                              "00000000  78 79 7a                                          |xyz|\n";
    ASSERT_TRUE(hex.WaitStdout(shown.size(), 20)) << hex.Stdout();
    hex.CloseStdin();
    EXPECT_EQ(hex.Wait(kExitBound), 0) << hex.Stderr();
    EXPECT_EQ(hex.Stdout(), shown);
}

TEST(SercatOptions, maps_carriage_returns_deletes_and_backspaces)
{
    struct Case
    {
        const char* map;
        // The in- rows use only received and shown, the out- rows only typed and sent; the unused
        // pair stays empty. With in-cr-lf each CR becomes a line feed of its own, so "\r\n" ends
        // up as two. The out- rows hold both DEL and BS, to show that one is converted and the
        // other left as it is.
        std::string typed, sent, received, shown;
    };
    for (const Case& c :
         {Case{"in-cr-lf", "", "", "a\rb\r\n", "a\nb\n\n"}, Case{"in-ignore-cr", "", "", "a\rb\r\n", "ab\n"},
          Case{"out-del-bs", "x\x7fy\b", "x\by\b", "", ""}, Case{"out-bs-del", "x\by\x7f", "x\x7fy\x7f", "", ""}})
    {
        Pty pty;
        Child child(sercat({"--map", c.map, "--idle", "200", pty.SlavePath()}));
        // The "?" gives the pty a byte to wait for even when the row types nothing. Once it has
        // arrived the port is open, and what the pty sends next cannot come too early.
        child.WriteStdin(c.typed + "?");
        EXPECT_EQ(pty.Receive(c.sent.size() + 1, std::chrono::seconds(20)), c.sent + "?") << c.map;
        pty.Send(c.received);
        ASSERT_TRUE(child.WaitStdout(c.shown.size(), 20)) << c.map;
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
        // Compared whole, so the out- rows also show that typed text does not appear on the screen
        // without --echo.
        EXPECT_EQ(child.Stdout(), c.shown) << c.map;
    }
}

// --list: name, driver and the stable names, from the kernel's tree (here one made up).
// ttyS2 is laid out as since Linux 6.3, where the serial core puts a port and a
// controller device of its own bus (serial-base, drivers "port" and "ctrl") between the
// tty and the UART; ttyS10 as before.
TEST(SercatOptions, lists_the_serial_devices_with_their_drivers_and_stable_names)
{
    ScratchDir dir;
    namespace fs = std::filesystem;
    const fs::path root = dir.Path("root");
    const fs::path devices = root / "sys/devices", tty = root / "sys/class/tty";
    // Parents are made along the way, so sys/devices/serial8250 exists as well, which ttyS10 links
    // to directly below.
    for (const char* made :
         {"sys/class/tty/ttyS10", "sys/class/tty/ttyS2", "sys/class/tty/ttyUSB0", "sys/class/tty/tty1",
          "sys/class/tty/ptmx", "sys/devices/serial8250/serial8250:0/serial8250:0.0/tty/ttyS2",
          "sys/devices/usb1/1-1:1.0/ttyUSB0", "sys/bus/usb-serial/drivers/ftdi_sio",
          "sys/bus/platform/drivers/serial8250", "sys/bus/serial-base/drivers/port", "sys/bus/serial-base/drivers/ctrl",
          "dev/serial/by-id"})
        fs::create_directories(root / made);
    const fs::path controller = devices / "serial8250/serial8250:0", port = controller / "serial8250:0.0";
    fs::create_directory_symlink(port, tty / "ttyS2/device");
    // The subsystem link tells which bus a device is on. Both levels in between point to
    // serial-base, and their drivers "port" and "ctrl" must not be reported as the driver of
    // ttyS2.
    for (const fs::path& base : {port, controller})
        fs::create_directory_symlink(root / "sys/bus/serial-base", base / "subsystem");
    fs::create_directory_symlink(root / "sys/bus/serial-base/drivers/port", port / "driver");
    fs::create_directory_symlink(root / "sys/bus/serial-base/drivers/ctrl", controller / "driver");
    fs::create_directory_symlink(devices / "serial8250", tty / "ttyS10/device");
    // Both ttyS devices get their driver from this one link: ttyS10 directly, and ttyS2 by going
    // up from its port over the controller to serial8250.
    fs::create_directory_symlink(root / "sys/bus/platform/drivers/serial8250", devices / "serial8250/driver");
    std::ofstream(tty / "ttyS2/type") << "4\n";
    // Type 0 is how the kernel marks a port where it found no UART. The device is still listed,
    // with a note; ttyS2, whose type is not 0, gets none.
    std::ofstream(tty / "ttyS10/type") << "0\n";
    fs::create_directory_symlink(devices / "usb1/1-1:1.0/ttyUSB0", tty / "ttyUSB0/device");
    fs::create_directory_symlink(root / "sys/bus/usb-serial/drivers/ftdi_sio", devices / "usb1/1-1:1.0/ttyUSB0/driver");
    // Relative, as udev makes these links: from by-id it leads to dev/ttyUSB0 under the root. That
    // file is never made here, so the link dangles and must still be matched to the device.
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");

    // Set just before the child starts, which inherits it, and removed right after, so that no
    // later test sees the made-up tree.
    setenv("SERCAT_LIST_ROOT", root.c_str(), 1);
    Child child(sercat({"--list"}));
    unsetenv("SERCAT_LIST_ROOT");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // ttyS2 comes before ttyS10: the numbers are ordered as numbers, where a plain comparison of
    // the names would put ttyS10 first. The paths are shown as /dev/..., without the made-up root.
    EXPECT_EQ(child.Stdout(), "/dev/ttyS2      serial8250\n"
                              "/dev/ttyS10     serial8250 (no UART found)\n"
                              "/dev/ttyUSB0    ftdi_sio  /dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0\n")
        << "consoles and ptys have no device behind them";
}
