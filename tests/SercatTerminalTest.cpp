// SPDX-License-Identifier: MIT
// sercat on a terminal (the slave of a second pty): raw mode, the escape key and its
// commands, and the terminal restored on every way out.
#include "support/SercatTerminal.h"
#include "common/Pty.h"
#include "support/Child.h"
#include "support/Screen.h"
#include "support/Sercat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

class SercatTerminal : public TerminalSession
{
};

namespace
{

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

} // namespace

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

// While a file's name is asked for, the session goes on: what the device sends shows,
// the escape key cancels the question and typing goes to the device again, and the
// device going away ends the question and the session.
TEST_F(SercatTerminal, a_question_for_a_file_name_keeps_the_session_going)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    m_console.Send("\x1dx");
    ASSERT_TRUE(child.WaitStderr("XMODEM: file to send: ", 20)) << child.Stderr();
    m_device.Send("while asked");
    EXPECT_NE(readUntil(m_console, "while asked", 20).find("while asked"), std::string::npos);
    m_console.Send("name\x1d");
    EXPECT_TRUE(child.WaitStderr("cancelled", 20)) << child.Stderr();
    m_console.Send("ab");
    EXPECT_EQ(m_device.Receive(2, std::chrono::seconds(20)), "ab") << "nothing of the name reaches the device";
    m_console.Send("\x1dy");
    ASSERT_TRUE(child.WaitStderr("YMODEM: file to send: ", 20)) << child.Stderr();
    m_console.Send("half");
    m_device.CloseMaster();
    EXPECT_EQ(child.Wait(kExitBound), 5) << child.Stderr();
    EXPECT_NE(child.Stderr().find("went away"), std::string::npos) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

// A question never draws over the device's line: it starts below a partial one (a
// U-Boot prompt), what the device sends meanwhile goes above it (joining that line) and
// the question is drawn again with what was typed. Standard error is the terminal too.
TEST_F(SercatTerminal, a_question_goes_below_the_devices_line_and_its_text_above_the_question)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal, m_terminal);
    std::string shown = readUntil(m_console, "Ctrl-] q quits", 20);
    ASSERT_NE(shown.find("Ctrl-] q quits"), std::string::npos) << shown;
    const auto step = [&](const std::string& device, const std::string& keys, const std::string& until) {
        m_device.Send(device);
        m_console.Send(keys);
        shown += readUntil(m_console, until, 20);
    };
    step("U-Boot 2023.01\r\n=> ", "", "=> ");
    step("",
         "\x1d"
         "B",
         "(now 115200): ");
    step("abc", "", "abc");
    step("def\r\nhello from the device\r\n", "", "hello from the device");
    step("", "96", "96");
    step("more", "", "more");
    step("", "00\r", "sercat: speed: 9600");
    step("!\r\n", "", "!");
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0);
    Screen screen;
    screen.Draw(shown);
    std::vector<std::string> rows = screen.Rows();
    const auto first = std::find(rows.begin(), rows.end(), "U-Boot 2023.01");
    ASSERT_NE(first, rows.end()) << shown;
    rows.erase(rows.begin(), first);
    rows.resize(std::min<std::size_t>(rows.size(), 6));
    // Answered below the device's partial line, the question goes and its answer says
    // what it did; the device's line goes on after the message.
    EXPECT_EQ(rows, (std::vector<std::string>{"U-Boot 2023.01", "=> abcdef", "hello from the device", "more",
                                              "sercat: speed: 9600", "!"}))
        << shown;
}

// Under a flood of lines, questions asked and answered key by key leave every line of
// the device whole on the screen, each once: only a message (the answer's) comes between
// a line's two parts, on a row of its own.
TEST_F(SercatTerminal, a_flood_of_lines_stays_whole_on_the_screen_around_questions)
{
    // The flood goes on until the questions are all answered, 8,000 lines at least, at
    // up to about 0.9 MB/s (100 lines each 4 ms): as fast as a console floods, and no
    // burner of the machine's every cycle beside the other tests.
    constexpr int kLeastLines = 8000, kMostLines = 40000;
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal, m_terminal);
    std::string shown = readUntil(m_console, "Ctrl-] q quits", 20);
    ASSERT_NE(shown.find("Ctrl-] q quits"), std::string::npos) << shown;
    std::atomic<bool> answered(false);
    int lines = 0;
    std::thread device([&] {
        const auto end = Clock::now() + std::chrono::seconds(120);
        while ((lines < kLeastLines || !answered) && lines < kMostLines && Clock::now() < end)
        {
            std::string hundred;
            for (int j = lines; j < lines + 100; ++j)
            {
                char line[64];
                std::snprintf(line, sizeof line, "line %06d of the device's flood\r\n", j);
                hundred += line;
            }
            m_device.Send(hundred);
            lines += 100;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        m_device.Send("the end\r\n");
    });
    // Three questions, each key after another stretch of the flood; a question starts
    // once the last one's answer is shown (keys that come with an answer are dropped).
    const std::string keys = "\x1d"
                             "B115200\r";
    std::size_t typed = 0, answers = 0, scanned = 0;
    bool ended = false;
    while (!ended)
    {
        const std::size_t before = shown.size();
        shown += readUntil(m_console, "\n", 1);
        if (before == shown.size())
            break; // nothing more came
        // What came since the last look (and the end of what came before, where a
        // message may have been cut): the text grows to megabytes.
        const std::string fresh = shown.substr(scanned);
        scanned = shown.size() > 64 ? shown.size() - 64 : 0;
        ended = fresh.find("the end\r\n") != std::string::npos;
        if (fresh.find("sercat: speed: 115200") != std::string::npos)
            answers = countOf(shown, "sercat: speed: 115200");
        answered = answers == 3;
        if (typed < 3 * keys.size() && shown.size() / 6000 > typed && answers == typed / keys.size())
            m_console.Send(std::string(1, keys[typed++ % keys.size()]));
    }
    device.join();
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0);
    shown += readUntil(m_console, "not shown", 0.5); // the rest, the last answer's message among it
    Screen screen;
    screen.Draw(shown);
    // "line NNNNNN of the device's flood", whole (a regular expression is too slow under
    // the sanitizers for 100,000 rows).
    const auto deviceLine = [](const std::string& row, int& number) {
        const std::string head = "line ", tail = " of the device's flood";
        if (row.size() != head.size() + 6 + tail.size() || row.compare(0, head.size(), head) != 0 ||
            row.compare(head.size() + 6, tail.size(), tail) != 0)
            return false;
        number = 0;
        for (std::size_t i = head.size(); i < head.size() + 6; ++i)
        {
            if (row[i] < '0' || row[i] > '9')
                return false;
            number = number * 10 + (row[i] - '0');
        }
        return true;
    };
    std::set<int> seen;
    int broken = 0, answerRows = 0;
    std::string part; // a line's first part, before a message
    for (const std::string& row : screen.Rows())
    {
        if (row.rfind("sercat: ", 0) == 0)
        {
            answerRows += row == "sercat: speed: 115200";
            continue;
        }
        const std::string line = part + row;
        int number = 0;
        if (deviceLine(line, number))
        {
            seen.insert(number);
            part.clear();
        }
        else if (part.empty() && !row.empty() && std::string("line 000000 of the device's flood").size() > row.size())
            part = row;
        else if ((row.find("line ") != std::string::npos || row.find("flood") != std::string::npos) && ++broken < 5)
        {
            ADD_FAILURE() << "not whole: '" << line << "'";
            part.clear();
        }
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(answerRows, 3);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ(typed, 3 * keys.size()) << "the questions were not all asked under the flood";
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

// sercat's own words start on a line of their own, whatever the device's text before
// them left the cursor at (a lone CR returns it over the line), and carry the prefix.
// Here standard error is the terminal too, as in a user's session.
TEST_F(SercatTerminal, its_messages_start_on_a_line_of_their_own)
{
    struct Case
    {
        const char* label;
        std::string deviceText, keys, shown;
    };
    for (const Case& c :
         {Case{"after text", "abc",
               "\x1d"
               "b",
               "abc\r\nsercat: break sent\r\n"},
          Case{"after a CR", "x\r", "\x1dh", "x\r\r\nsercat: commands after Ctrl-]"},
          Case{
              "after a whole line", "line\r\n", "\x1ds",
              "line\r\nsercat: settings: 115200 8N1, flow control none\r\nsercat: CTS: not available\r\nsercat: DSR:"}})
    {
        Pty device, console;
        const int terminal = open(console.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        Child child(sercat({device.SlavePath()}), terminal, terminal, terminal);
        EXPECT_NE(readUntil(console, "h lists the commands\r\n", 20).find("sercat: connected to "), std::string::npos)
            << c.label;
        device.Send(c.deviceText);
        ASSERT_NE(readUntil(console, c.deviceText, 20).find(c.deviceText), std::string::npos) << c.label;
        console.Send(c.keys);
        // The device's text was read already: what follows it is awaited.
        const std::string shown = readUntil(console, c.shown.substr(c.deviceText.size()), 20);
        EXPECT_NE((c.deviceText + shown).find(c.shown), std::string::npos) << c.label << ": " << shown;
        device.Send("gone");
        std::string last = readUntil(console, "gone", 20);
        device.CloseMaster(); // the last message too
        last += readUntil(console, " went away\r\n", 20);
        EXPECT_NE(last.find("gone\r\nsercat: " + device.SlavePath() + " went away\r\n"), std::string::npos)
            << c.label << ": " << last;
        EXPECT_EQ(child.Wait(kExitBound), 5) << c.label;
        close(terminal);
    }
}

// Every signal whose default ends the process gives the terminal back first, and then
// ends sercat as it would have (the shell sees 128 + the signal); with --loopback too.
TEST_F(SercatTerminal, every_signal_that_ends_it_restores_the_terminal_first)
{
    for (int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM, SIGRTMIN + 1})
    {
        for (bool loopback : {false, true})
        {
            Child child(loopback ? sercat({"--loopback"}) : sercat({m_device.SlavePath()}), m_terminal, m_terminal);
            ASSERT_TRUE(child.WaitStderr("q quits", 20)) << child.Stderr();
            ASSERT_TRUE(terminalRaw());
            kill(child.Pid(), signal);
            EXPECT_EQ(child.Wait(kExitBound), 128 + signal) << "signal " << signal << ": " << child.Stderr();
            EXPECT_TRUE(terminalRestored()) << "signal " << signal << (loopback ? " with --loopback" : "");
        }
    }
}

namespace
{

// The state letter of /proc/PID/stat: 'T' once stopped.
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

template <typename Predicate>
bool within(double seconds, Predicate predicate)
{
    const auto start = Clock::now();
    while (!predicate())
    {
        if (secondsSince(start) > seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

// Stopped from outside (kill -TSTP, a shell's job control), sercat leaves the terminal as
// it found it while stopped, and takes raw mode back when it goes on.
TEST_F(SercatTerminal, a_stop_gives_the_terminal_back_and_raw_mode_returns_on_continue)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal, Child::kPipe, true);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    ASSERT_TRUE(terminalRaw());
    kill(child.Pid(), SIGTSTP);
    EXPECT_TRUE(within(20, [&] { return processState(child.Pid()) == 'T'; })) << "not stopped";
    EXPECT_TRUE(terminalRestored()) << "left raw while stopped";
    m_console.Send("ty"); // typed ahead while stopped, as after a shell's fg
    kill(child.Pid(), SIGCONT);
    EXPECT_TRUE(within(20, [&] { return terminalRaw(); })) << "raw mode did not come back";
    m_console.Send("ped"); // at once: the SIGCONT that follows the return must not flush it
    EXPECT_EQ(m_device.Receive(5, std::chrono::seconds(20)), "typed");
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(terminalRestored());
}

// A paste into a device that takes nothing waits in the terminal, not in sercat's memory,
// and all of it goes out, in order, once the device takes it.
TEST_F(SercatTerminal, a_paste_into_a_held_device_keeps_memory_bounded_and_loses_nothing)
{
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    auto residentKiB = [&] {
        std::ifstream status("/proc/" + std::to_string(child.Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        return -1L;
    };
    const long before = residentKiB();
    const std::string paste = numberedBytes(2 << 20);
    std::thread typing([&] { m_console.Send(paste); });   // blocks while the terminal is full
    std::this_thread::sleep_for(std::chrono::seconds(2)); // nobody reads the device meanwhile
    const long held = residentKiB();
    // Sanitizers' allocators and qemu-user's code cache keep memory of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool meaningful = false;
#else
    const bool meaningful = sercat({}).size() == 1; // sercat runs as it is, under no emulator
#endif
    if (meaningful)
    {
        EXPECT_LT(held - before, 1024) << before << " KiB before, " << held << " KiB with the paste held";
    }
    EXPECT_EQ(m_device.Receive(paste.size(), std::chrono::seconds(90)), paste);
    typing.join();
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}
