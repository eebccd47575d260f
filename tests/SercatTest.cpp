// SPDX-License-Identifier: MIT
// sercat run as a process against pseudo-terminals.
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

// What the master of a pty gets, until it holds `text` or `seconds` passed.
std::string readUntil(Pty& pty, const std::string& text, double seconds)
{
    std::string got;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (got.find(text) == std::string::npos && Clock::now() < end)
    {
        struct pollfd wait = {pty.Master(), POLLIN, 0};
        if (poll(&wait, 1, 50) == 1)
        {
            char chunk[512];
            const ssize_t n = read(pty.Master(), chunk, sizeof chunk);
            if (n > 0)
                got.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return got;
}

// A scratch directory, reached by the library as "/dev/../<path>" (names outside /dev
// are taken as names in it).
class ScratchDir
{
public:
    ScratchDir()
    {
        char name[] = "/tmp/sercat-test-XXXXXX";
        m_path = mkdtemp(name);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    std::string ViaDev(const std::string& name) const { return "/dev/.." + Path(name); }

private:
    std::string m_path;
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

TEST(Sercat, hex_shows_a_partial_line_after_a_pause_and_goes_on_at_the_next_offset)
{
    Pty pty;
    Child child(sercat({"-x", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("abc");
    const std::string first = "00000000  61 62 63                                          |abc|\n";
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
        EXPECT_EQ(child.Stdout(), "CTS: off\nDSR: not available\nDCD: not available\nRI: off\n"
                                  "DTR: not available\nRTS: not available\ninput pending: no\n")
            << "a pty has no modem lines";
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
    for (const char* line :
         {"0  done", "2  bad usage", "3  the speed is not supported", "4  the device cannot", "5  the device went away",
          "300 1200 2400 4800 9600 19200 38400 57600 115200", "q         quit", "Ctrl-]    send one Ctrl-]",
          "--reconnect", "--map LIST", "--timestamp", "--log FILE", "--echo", "--dtr on|off", "--rts on|off"})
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
    if (GetParam().status == 2)
    {
        EXPECT_EQ(child.Stderr(), std::string("sercat: ") + GetParam().message + "\nTry 'sercat --help'.\n");
    }
    EXPECT_EQ(child.Stderr().find("CSerialPort::"), std::string::npos) << "the library's lines only with -v";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SercatBadUse,
    ::testing::Values(BadUse{"unknownOption", {"--frobnicate", "PTY"}, 2, "unknown option '--frobnicate'"},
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
                             "unknown conversion 'crcr': use in-lf-crlf, out-cr-crlf or out-lf-crlf"},
                      BadUse{"unknownShort", {"-xq", "PTY"}, 2, "unknown option '-q'"},
                      BadUse{"speedNotInTable",
                             {"-b", "600", "PTY"},
                             3,
                             "use one of 300 1200 2400 4800 9600 19200 38400 57600 115200"},
                      BadUse{"cannotOpen",
                             {"/dev/cserialport-test-no-such-device"},
                             4,
                             "sercat: cannot open /dev/cserialport-test-no-such-device: No such file or directory\n"}),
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

TEST_F(SercatTerminal, keys_after_the_escape_key_are_commands)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("\x1dh");
    EXPECT_TRUE(child.WaitStderr("q quit, d toggle DTR, r toggle RTS, s show the lines", 20)) << child.Stderr();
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

// Each of these must reach a pty through every form getopt_long takes.
TEST(Sercat, takes_every_option_form)
{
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
            shown += arg + " ";
        }
        Child child(argv);
        EXPECT_EQ(child.Wait(kExitBound), 0) << shown << child.Stderr();
        EXPECT_NE(child.Stdout().find("CTS: off"), std::string::npos) << shown;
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
    close(pipeFds[0]); // a reader that has gone
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    for (const Case& c : {Case{"a full device", full, "standard output failed: No space left on device"},
                          Case{"a closed pipe", pipeFds[1], "standard output failed: Broken pipe"}})
    {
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
        std::ofstream(dir.Path("f")) << "kept\n";
        Child child(sercat({dir.ViaDev("f")}));
        child.WriteStdin("hi\n");
        child.CloseStdin();
        EXPECT_EQ(child.Wait(kExitBound), 4) << child.Stderr();
        EXPECT_NE(child.Stderr().find("cannot open " + dir.ViaDev("f") + ": not a character device"), std::string::npos)
            << child.Stderr();
        EXPECT_EQ(fileText(dir.Path("f")), "kept\n");
    }
    {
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
    EXPECT_EQ(quiet.Stderr(), "sercat: cannot open /dev/cserialport-test-no-such-device: No such file or directory\n");
    Child verbose(sercat({"-v", "/dev/cserialport-test-no-such-device"}));
    EXPECT_EQ(verbose.Wait(kExitBound), 4);
    EXPECT_NE(verbose.Stderr().find("failed twice"), std::string::npos) << verbose.Stderr();
}

TEST(Sercat, warns_when_a_line_cannot_be_set)
{
    Pty pty;
    Child child(sercat({"--dtr", "off", "--rts=on", "--status", pty.SlavePath()}));
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_NE(child.Stderr().find("warning: cannot set DTR: "), std::string::npos) << child.Stderr();
    EXPECT_NE(child.Stderr().find("warning: cannot set RTS: "), std::string::npos) << child.Stderr();
}

TEST(Sercat, timestamps_each_received_line_and_logs_what_came)
{
    Pty pty;
    ScratchDir dir;
    std::ofstream(dir.Path("log")) << "before\n";
    Child child(sercat({"--timestamp", "--log", dir.Path("log"), "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("?");
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(20)), "?");
    pty.Send("one\ntwo\nthr");
    ASSERT_TRUE(child.WaitStdout(3 * 13 + 11, 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // "HH:MM:SS.mmm " before each line
    auto stamped = [](const std::string& text) {
        std::string shape;
        for (char c : text.substr(0, 13))
            shape += (c >= '0' && c <= '9') ? '9' : c;
        return shape == "99:99:99.999 ";
    };
    const std::string out = child.Stdout();
    ASSERT_EQ(out.size(), 50u) << out;
    EXPECT_TRUE(stamped(out.substr(0, 13)) && stamped(out.substr(17, 13)) && stamped(out.substr(34, 13))) << out;
    EXPECT_EQ(out.substr(13, 4) + out.substr(30, 4) + out.substr(47), "one\ntwo\nthr") << out;
    EXPECT_EQ(fileText(dir.Path("log")), "before\none\ntwo\nthr") << "appended, raw";
}

TEST(Sercat, echoes_locally_and_maps_line_ends)
{
    Pty pty;
    Child child(sercat({"--echo", "--map", "out-lf-crlf,in-lf-crlf", "--idle", "200", pty.SlavePath()}));
    child.WriteStdin("a\nb");
    EXPECT_EQ(pty.Receive(4, std::chrono::seconds(20)), "a\r\nb");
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

// The device is reached through a link, as udev names a USB adapter: the link goes when
// the device does, and comes back pointing at the new one.
TEST(Sercat, reconnects_when_the_device_comes_back)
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

    unlink(link.c_str());
    pty.reset(); // unplugged
    ASSERT_TRUE(child.WaitStderr("went away; waiting for it to come back", 20)) << child.Stderr();
    child.WriteStdin("2"); // waits in the pipe while the device is away
    pty = std::make_unique<Pty>();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(child.WaitStderr("is back", 20)) << child.Stderr();
    EXPECT_EQ(pty->Receive(1, std::chrono::seconds(20)), "2");
    pty->Send("after");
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
