// SPDX-License-Identifier: MIT
// sercat running scripts against a pty that plays the device (a bootloader's prompts, a
// late echo, a YMODEM receiver, a device unplugged), from a file, from the command line
// and from a session's Ctrl-] R: the status, the messages, and what reaches the device.
// The steps' rules in-process: SercatStepsTest.cpp.
#include "common/Pty.h"
#include "support/Child.h"
#include "support/FarEnd.h"
#include "support/Sercat.h"
#include "support/SercatTerminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::string writeFile(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir.Path(name), std::ios::binary) << text;
    return dir.Path(name);
}

// A bootloader's console: the autoboot count-down until a key (again and again, as
// U-Boot redraws it: what came before sercat had the device open is lost), then a prompt
// that answers "version" and echoes what is typed.
void bootloader(Pty& device, std::atomic<bool>& stop)
{
    device.Send("U-Boot 2023.01\r\n");
    for (int left = 300; !stop && device.Receive(1, std::chrono::milliseconds(100)).empty() && left > 0; --left)
        device.Send("\rHit any key to stop autoboot:  3 ");
    device.Send("\r\n=> ");
    std::string line;
    while (!stop)
    {
        for (const char c : device.Receive(1, std::chrono::milliseconds(100)))
        {
            device.Send(c == '\r' ? "\r\n" : std::string(1, c)); // the echo
            if (c != '\r')
            {
                line += c;
                continue;
            }
            device.Send(line == "version" ? "U-Boot 2023.01 (Jan 01 2023)\r\n=> " : "Unknown command\r\n=> ");
            line.clear();
        }
    }
}

} // namespace

// A script from a file and the same steps on the command line stop the count-down, run
// a command and check its answer; sercat shows the console and ends with 0, reading no
// standard input (an open pipe here, which would hold an ordinary session).
TEST(SercatScript, stops_the_autoboot_runs_a_command_and_ends_with_0)
{
    ScratchDir dir;
    const std::string script = writeFile(dir, "boot.script",
                                         "# stop U-Boot and ask for its version\n"
                                         "expect \"Hit any key\"\n"
                                         "send \" \"\n"
                                         "expect \"=> \"\n"
                                         "send version\\r\n"
                                         "expect-re \"U-Boot [0-9.]+ \\(\"\n"
                                         "expect \"=> \"\n");
    const std::vector<std::vector<std::string>> ways = {
        {"--script", script},
        {"--expect", "Hit any key", "--send", " ", "--expect", "=> ", "--send", "version\\r", "--expect-re",
         "U-Boot [0-9.]+ \\(", "--expect", "=> "},
    };
    for (const std::vector<std::string>& steps : ways)
    {
        Pty device;
        const int raw = device.OpenRawSlave(); // no echo of the count-down before sercat opens it
        std::vector<std::string> args = sercat({device.SlavePath()});
        args.insert(args.end(), steps.begin(), steps.end());
        Child child(args);
        std::atomic<bool> stop{false};
        std::thread peer(bootloader, std::ref(device), std::ref(stop));
        EXPECT_EQ(child.Wait(kExitBound), 0) << steps[0] << ": " << child.Stderr();
        stop = true;
        peer.join();
        close(raw);
        EXPECT_NE(child.Stdout().find("Hit any key to stop autoboot"), std::string::npos) << child.Stdout();
        EXPECT_NE(child.Stdout().find("U-Boot 2023.01 (Jan 01 2023)"), std::string::npos) << child.Stdout();
    }
}

// A step that fails names itself, what it waited for and how long, and what did come,
// escaped: the device's bytes cannot drive the user's terminal through sercat's message.
TEST(SercatScript, a_failing_step_ends_with_7_saying_what_it_waited_for_and_what_came)
{
    ScratchDir dir;
    const std::string script = writeFile(dir, "s", "timeout 1\nsend \\r\nexpect \"=> \"\nsend never\n");
    Pty device;
    const Clock::time_point start = Clock::now();
    Child child(sercat({device.SlavePath(), "--script", script}));
    ASSERT_EQ(device.Receive(1, std::chrono::seconds(20)), "\r");
    device.Send("\x1b[2Jgarbage\r\n");
    EXPECT_EQ(child.Wait(kExitBound), 7) << child.Stderr();
    EXPECT_GE(secondsSince(start), 1.0) << "the step waits its whole time-out";
    EXPECT_EQ(child.Stderr(), "sercat: " + script +
                                  ":3: expect \"=> \": no match in 1.0 s; the last 13 bytes that came: "
                                  "\"\\x1b[2Jgarbage\\r\\n\"\n");
    EXPECT_EQ(device.Receive(1, std::chrono::milliseconds(200)), "") << "the step after the failed one is not run";
}

// A peer that echoes each byte 150 ms late: no byte comes before the echo of the one
// before it has gone out.
TEST(SercatScript, send_echoed_waits_for_each_echo_before_the_next_byte)
{
    Pty device;
    const std::string text = "setenv bootdelay 3\r";
    Child child(sercat({device.SlavePath(), "--send-echoed", "setenv bootdelay 3\\r", "--expect", "ok"}));
    std::string got;
    bool early = false;
    const Clock::time_point start = Clock::now();
    while (got.size() < text.size() && secondsSince(start) < 60)
    {
        const std::string byte = device.Receive(1, std::chrono::seconds(10));
        if (byte.empty())
            break;
        got += byte;
        // Anything more that came within the late echo's time came too early.
        early = early || !device.Receive(1, std::chrono::milliseconds(150)).empty();
        device.Send(byte);
    }
    device.Send("ok");
    EXPECT_EQ(got, text);
    EXPECT_FALSE(early) << "a byte came before the echo of the one before";
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}

// A send step goes out at the output's pace: --char-delay holds each byte after the one
// before.
TEST(SercatScript, a_send_step_keeps_the_pace_of_char_delay)
{
    Pty device;
    const Clock::time_point start = Clock::now(); // before the first byte can go
    Child child(sercat({device.SlavePath(), "--char-delay", "100", "--send", "abcd", "--expect", "ok"}));
    EXPECT_EQ(device.Receive(4, std::chrono::seconds(20)), "abcd");
    EXPECT_GE(secondsSince(start), 0.3) << "three pauses of 100 ms";
    device.Send("ok");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}

// Every step is checked before the device is opened (which moves DTR and RTS): a
// mistake is exit 2 with its place, and the device (a name that does not exist here,
// which would be exit 4) is not touched.
TEST(SercatScript, a_bad_script_is_refused_before_the_device_is_opened)
{
    ScratchDir dir;
    const struct
    {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--script", writeFile(dir, "bad", "expect ok\n\nsend \"open\n")},
         dir.Path("bad") + ":3: the quote is not closed"},
        {{"--script", dir.Path("missing")},
         "cannot read the script " + dir.Path("missing") + ": No such file or directory"},
        {{"--expect", "ok", "--ymodem", dir.Path("image.bin")},
         "step 2 (--ymodem): " + dir.Path("image.bin") + ": No such file"},
        {{"--expect-re", "(unclosed"}, "step 1 (--expect-re): bad regular expression"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = sercat({dir.Path("no-such-device")});
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(args);
        EXPECT_EQ(child.Wait(kExitBound), 2) << child.Stderr();
        EXPECT_EQ(child.Stderr().rfind("sercat: " + c.error, 0), 0u) << child.Stderr();
    }
}

// The receiver's start that came just after the step before matched (U-Boot's first C
// after "loady") is the transfer's start: sercat sends at once, not a start later. A
// transfer's steps come where they stand among the others.
TEST(SercatScript, a_transfer_step_starts_on_the_receivers_start_that_came_before_it)
{
    ScratchDir dir;
    const std::string image = writeFile(dir, "image.bin", std::string(100, 'i'));
    Pty device;
    Child child(sercat({device.SlavePath(), "--send", "loady\\r", "--expect", "download", "--ymodem", image, "--expect",
                        "Total Size"}));
    ASSERT_EQ(device.Receive(6, std::chrono::seconds(20)), "loady\r");
    device.Send("## Ready for binary (ymodem) download\r\nC");
    FarEnd far(device);
    const Clock::time_point start = Clock::now();
    for (int block = 0; block < 2; ++block) // the name, then the data; no C sent again
    {
        ASSERT_TRUE(far.Expect("\x01", 5))
            << "block " << block << " after " << secondsSince(start) << " s; " << child.Stderr();
        ASSERT_EQ(far.Take(132).size(), 132u) << "block " << block;
        device.Send(block == 0 ? kAck + "C" : kAck);
    }
    ASSERT_TRUE(far.Expect("\x04"));
    device.Send(kAck + "C");         // the file's end, and the start of the batch's end
    ASSERT_TRUE(far.Expect("\x01")); // the empty block 0
    device.Send(kAck + "## Total Size      = 0x00000064 = 100 Bytes\r\n");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}

namespace
{

// The reflected CRC-32 U-Boot's crc32 prints, computed apart from sercat's.
std::uint32_t crc32Of(const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes)
    {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// A U-Boot prompt that takes loady (a YMODEM receive, into `loaded`) and crc32 of what
// arrived, answering as U-Boot does; `damage` flips a byte of what it keeps.
void uboot(Pty& device, std::atomic<bool>& stop, bool damage)
{
    FarEnd far(device);
    std::string line, loaded;
    while (!stop)
    {
        const std::string got = far.Take(1, 0.1);
        if (got.empty())
            continue;
        if (got[0] != '\r')
        {
            line += got;
            continue;
        }
        if (line == "loady 0x80100000")
        {
            device.Send("## Ready for binary (ymodem) download to 0x80100000 at 115200 bps...\r\nC");
            std::string data;
            std::uint64_t size = 0;
            for (int block = 0;; ++block)
            {
                const char header = far.Next("\x01\x02\x04", 10);
                if (header == '\x04')
                {
                    device.Send(kAck + "C");
                    ASSERT_EQ(far.Next("\x01", 10), '\x01'); // the batch's empty end
                    far.Take(132);
                    device.Send(kAck);
                    break;
                }
                ASSERT_NE(header, 0) << "block " << block;
                const std::string body = far.Take((header == '\x01' ? 128 : 1024) + 4);
                const std::string payload = body.substr(2, body.size() - 4);
                if (block == 0)
                    size = std::stoull(payload.substr(payload.find('\0') + 1));
                else
                    data += payload;
                device.Send(block == 0 ? kAck + "C" : kAck);
            }
            loaded = data.substr(0, size);
            if (damage && !loaded.empty())
                loaded[loaded.size() / 2] ^= 0x20;
            char total[96];
            std::snprintf(total, sizeof total, "## Total Size      = 0x%08zx = %zu Bytes\r\n=> ", loaded.size(),
                          loaded.size());
            device.Send(total);
        }
        else if (line == "crc32 0x80100000 ${filesize}")
        {
            char answer[96];
            std::snprintf(answer, sizeof answer, "CRC32 for 80100000 ... %08zx ==> %08x\r\n=> ",
                          0x80100000 + loaded.size() - 1, static_cast<unsigned>(crc32Of(loaded)));
            device.Send(answer);
        }
        else
            device.Send("\r\n=> ");
        line.clear();
    }
}

// The generic flash: any image given with --set image=FILE, checked with U-Boot's crc32
// against the CRC sercat computes from the same file.
const char* const kFlashScript = "timeout 20\n"
                                 "send \\r\n"
                                 "expect \"=> \"\n"
                                 "send \"loady 0x80100000\\r\"\n"
                                 "expect \"Ready for binary (ymodem) download\"\n"
                                 "ymodem @{image}\n"
                                 "expect \"## Total Size\"\n"
                                 "expect \"=> \"\n"
                                 "send \"crc32 0x80100000 ${filesize}\\r\"\n"
                                 "fail-on-re \"==> [0-9a-f]{8}\"\n"
                                 "expect \"==> @{image:crc32}\"\n"
                                 "expect \"=> \"\n";

} // namespace

// One script flashes any image: the file named on the command line goes by YMODEM and
// its CRC-32, computed by sercat, is what U-Boot must print; a damaged load fails it. An
// unknown name is refused before the device is opened.
TEST(SercatScript, one_script_flashes_any_image_given_with_set)
{
    ScratchDir dir;
    const std::string script = writeFile(dir, "flash.script", kFlashScript);
    const std::string small = writeFile(dir, "small.bin", std::string(300, 's'));
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>(i * 7 + i / 256);
    const std::string large = writeFile(dir, "large.bin", big);
    for (const auto& run : {std::make_pair(small, false), std::make_pair(large, false), std::make_pair(large, true)})
    {
        Pty device;
        std::atomic<bool> stop(false);
        std::thread board([&] { uboot(device, stop, run.second); });
        Child child(sercat({device.SlavePath(), "--set", "image=" + run.first, "--script", script}));
        const int status = child.Wait(kExitBound);
        stop = true;
        board.join();
        EXPECT_EQ(status, run.second ? 7 : 0) << run.first << ": " << child.Stderr();
        if (run.second)
        {
            EXPECT_NE(child.Stderr().find("flash.script:11: expect \"==> @{image:crc32}\" (\"==> "), std::string::npos)
                << child.Stderr();
        }
    }
    Pty device;
    Child child(sercat({device.SlavePath(), "--script", script}));
    EXPECT_EQ(child.Wait(kExitBound), 2);
    EXPECT_EQ(child.Stderr(), "sercat: " + script +
                                  ":6: no value image (--set image=VALUE, or a set or capture step before this one)\n");
    EXPECT_EQ(device.Receive(1, std::chrono::milliseconds(200)), "") << "nothing was sent";
    // A file named by a value is checked as its step begins.
    Child missing(
        sercat({device.SlavePath(), "--set", "image=/nonexistent/x.bin", "--send", "go", "--ymodem", "@{image}"}));
    EXPECT_EQ(missing.Wait(kExitBound), 7);
    EXPECT_NE(missing.Stderr().find("step 2: --ymodem /nonexistent/x.bin: the transfer failed after "),
              std::string::npos)
        << missing.Stderr();
    EXPECT_NE(missing.Stderr().find(": /nonexistent/x.bin: No such file or directory; nothing came during it"),
              std::string::npos)
        << missing.Stderr();
}

// What the far end says during a transfer that is not the protocol's is the session's:
// shown, logged and matched by the steps after it. Here a bootloader prints a note
// before it acknowledges the data.
TEST(SercatScript, text_between_a_transfers_answers_is_shown_logged_and_matched_after_it)
{
    ScratchDir dir;
    const std::string image = writeFile(dir, "image.bin", std::string(100, 'i'));
    Pty device;
    Child child(sercat({device.SlavePath(), "--log", dir.Path("log"), "--send", "loady\\r", "--expect", "download",
                        "--ymodem", image, "--timeout", "5", "--expect", "erasing sector 7"}));
    ASSERT_EQ(device.Receive(6, std::chrono::seconds(20)), "loady\r");
    device.Send("## Ready for binary (ymodem) download\r\nC");
    FarEnd far(device);
    for (int block = 0; block < 2; ++block)
    {
        ASSERT_TRUE(far.Expect("\x01", 5)) << "block " << block << "; " << child.Stderr();
        ASSERT_EQ(far.Take(132).size(), 132u) << "block " << block;
        if (block == 1)
            device.Send("\r\nflash: erasing sector 7\r\n");
        device.Send(block == 0 ? kAck + "C" : kAck);
    }
    ASSERT_TRUE(far.Expect("\x04"));
    device.Send(kAck + "C");
    ASSERT_TRUE(far.Expect("\x01"));
    device.Send(kAck);
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_NE(child.Stdout().find("flash: erasing sector 7\r\n"), std::string::npos) << child.Stdout();
    EXPECT_NE(fileText(dir.Path("log")).find("flash: erasing sector 7\r\n"), std::string::npos);
}

// A board that resets in the middle of a transfer: the step's message says how long it
// ran, what failed and the last bytes that came, and the new banner is on the screen and
// in the log, where a CI log tells a reboot from silence.
TEST(SercatScript, a_failed_transfer_step_says_what_failed_and_shows_the_banner_after_a_reset)
{
    ScratchDir dir;
    const std::string image = writeFile(dir, "image.bin", std::string(100, 'i'));
    Pty device;
    Child child(sercat({device.SlavePath(), "--log", dir.Path("log"), "--send", "loady\\r", "--expect", "download",
                        "--ymodem", image, "--expect", "Total Size"}));
    ASSERT_EQ(device.Receive(6, std::chrono::seconds(20)), "loady\r");
    device.Send("## Ready for binary (ymodem) download\r\nC");
    FarEnd far(device);
    ASSERT_TRUE(far.Expect("\x01", 5)) << child.Stderr();
    ASSERT_EQ(far.Take(132).size(), 132u);
    device.Send(kAck + "C");
    ASSERT_TRUE(far.Expect("\x01", 5)) << child.Stderr();
    // The reset: a banner, then a receiver that starts again and again (a boot script's
    // loady), which no block of the old transfer satisfies.
    device.Send("\r\nU-Boot 2023.01 (after the reset)\r\n");
    for (int start = 0; start < 60 && !child.WaitStderr("the transfer failed", 0.3); ++start)
        device.Send("C");
    EXPECT_EQ(child.Wait(kExitBound), 7) << child.Stderr();
    const std::string said = child.Stderr();
    // The step, its time, why, and the last bytes: the banner among them, and the new
    // U-Boot's starts at their end.
    const std::string head = "step 3: --ymodem " + image + ": the transfer failed after ";
    const std::size_t at = said.find(head);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string message = said.substr(at + head.size(), said.find('\n', at) - at - head.size());
    const std::string why = " s: no acknowledgement after 10 retries; the last ";
    ASSERT_NE(message.find(why), std::string::npos) << message;
    EXPECT_GT(std::stod(message), 0.0) << message;
    const std::string bytes = message.substr(message.find("bytes that came: \""));
    EXPECT_NE(bytes.find("(after the reset)\\r\\nC"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "C\"") << bytes;
    EXPECT_NE(child.Stdout().find("U-Boot 2023.01 (after the reset)"), std::string::npos) << child.Stdout();
    EXPECT_NE(fileText(dir.Path("log")).find("U-Boot 2023.01 (after the reset)"), std::string::npos);
}

TEST(SercatScript, the_device_going_away_in_a_step_ends_with_5_said_once)
{
    Pty device;
    Child child(sercat({device.SlavePath(), "--send", "\\r", "--timeout", "60", "--expect", "=> "}));
    ASSERT_EQ(device.Receive(1, std::chrono::seconds(20)), "\r");
    device.Send("booting");
    ASSERT_TRUE(child.WaitStdout(7, 20));
    device.CloseMaster();
    EXPECT_EQ(child.Wait(kExitBound), 5) << child.Stderr();
    const std::string said = child.Stderr();
    EXPECT_NE(said.find("step 3: --expect \"=> \": " + device.SlavePath() + " went away after"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("went away"), said.rfind("went away")) << said;
}

class SercatScriptTerminal : public TerminalSession
{
};

// What waits at the open (a banner printed before sercat came) is the first step's to
// match, however late sercat's reader starts against the session's thread or the other
// way round.
TEST(SercatScript, the_first_expect_matches_a_banner_that_waited_at_the_open)
{
    for (const int pauseMs : {0, 30})
    {
        Pty device;
        device.Send("U-Boot 2023.01\r\n=> ");
        Child child(
            withPreload(sercat({device.SlavePath(), "--timeout", "5", "--expect", "U-Boot 2023.01", "--send", "ok\\r"}),
                        PAUSE_AFTER_THREAD_START_LIBRARY, {"THREAD_START_PAUSE_MS=" + std::to_string(pauseMs)}));
        EXPECT_EQ(child.Wait(kExitBound), 0) << "pause " << pauseMs << ": " << child.Stderr();
        EXPECT_NE(readUntil(device, "ok\r", 5).find("ok\r"), std::string::npos) << "pause " << pauseMs;
    }
}

// Ctrl-] R asks for a script and runs it with the session on screen; keys typed
// meanwhile reach nothing, the escape key stops it, and the session goes on.
TEST_F(SercatScriptTerminal, ctrl_bracket_R_runs_a_script_that_the_escape_key_stops)
{
    ScratchDir dir;
    const std::string script = writeFile(dir, "s", "send ping\\r\ntimeout 60\nexpect never\n");
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("\x1dR");
    ASSERT_TRUE(child.WaitStderr("script to run: ", 20)) << child.Stderr();
    m_console.Send(script + "\r");
    EXPECT_EQ(m_device.Receive(5, std::chrono::seconds(20)), "ping\r");
    m_device.Send("pong");
    EXPECT_NE(readUntil(m_console, "pong", 20).find("pong"), std::string::npos) << "the session shows the run";
    m_console.Send("typed");
    m_console.Send("\x1d");
    EXPECT_TRUE(child.WaitStderr(":3: expect \"never\": stopped by the user after", 20)) << child.Stderr();
    EXPECT_TRUE(child.WaitStderr("the script ended with status 7; the session goes on", 20)) << child.Stderr();
    m_console.Send("ab");
    EXPECT_EQ(m_device.Receive(2, std::chrono::seconds(20)), "ab") << "what was typed during the script is dropped";
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 7) << "the stopped script's status: " << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

// On a terminal the session goes on after a script, and quitting ends it with the last
// script's status: `sercat ... --script flash.script && echo FLASHED` cannot pass a wrong
// CRC. A script that runs later and passes clears it.
TEST_F(SercatScriptTerminal, quitting_after_a_failed_script_exits_with_its_status)
{
    ScratchDir dir;
    const std::string passing = writeFile(dir, "pass", "send ok\\r\n");
    for (const bool thenPassing : {false, true})
    {
        Child child(sercat({m_device.SlavePath(), "--timeout", "1", "--expect", "CRC32 is 1234"}), m_terminal,
                    m_terminal);
        ASSERT_TRUE(child.WaitStderr("the script ended with status 7; the session goes on", 20)) << child.Stderr();
        if (thenPassing)
        {
            m_console.Send("\x1dR");
            ASSERT_TRUE(child.WaitStderr("script to run: ", 20)) << child.Stderr();
            m_console.Send(passing + "\r");
            ASSERT_TRUE(child.WaitStderr("the script ended; the session goes on", 20)) << child.Stderr();
            EXPECT_EQ(m_device.Receive(3, std::chrono::seconds(20)), "ok\r");
        }
        m_console.Send("\x1dq");
        EXPECT_EQ(child.Wait(kExitBound), thenPassing ? 0 : 7) << child.Stderr();
        EXPECT_TRUE(terminalRestored());
    }
}

// --exit-after-script: a session on a terminal ends with its script, and its status.
TEST_F(SercatScriptTerminal, exit_after_script_ends_the_session_with_the_scripts_status)
{
    Child child(sercat({m_device.SlavePath(), "--exit-after-script", "--send", "x", "--exit", "3"}), m_terminal,
                m_terminal);
    EXPECT_EQ(m_device.Receive(1, std::chrono::seconds(20)), "x");
    EXPECT_EQ(child.Wait(kExitBound), 3) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}
