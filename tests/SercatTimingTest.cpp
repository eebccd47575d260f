// SPDX-License-Identifier: MIT
// sercat as quick as the line: a key's echo on the screen, a large transfer to a file,
// and the stamp of a line against the moment the device wrote it. The bounds are loose
// (the suite runs under emulation and sanitizers); the benchmark holds the tight figures.
#include "common/Pty.h"
#include "support/Child.h"
#include "support/Sercat.h"
#include "support/SercatTerminal.h"

#include "common/EchoPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Millis = std::chrono::duration<double, std::milli>;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The time from a key written to the terminal to its echo shown there, in ms.
double keyToEcho(Pty& console, char key)
{
    const auto sent = Clock::now();
    console.Send(std::string(1, key));
    const std::string shown = readUntil(console, std::string(1, key), 20);
    EXPECT_NE(shown.find(key), std::string::npos) << "no echo of " << key;
    return Millis(Clock::now() - sent).count();
}

} // namespace

class SercatTiming : public TerminalSession
{
};

// The reader used to miss bytes that the library's receive thread had taken first, and
// then slept on to its next look, half a second after a quiet spell.
TEST_F(SercatTiming, a_key_echoed_by_the_device_shows_at_once_typing_steadily_and_after_a_quiet_spell)
{
    common::EchoPeer peer(m_device.Master());
    Child child(sercat({m_device.SlavePath()}), m_terminal, m_terminal);
    ASSERT_TRUE(child.WaitStderr("Ctrl-] q quits", 20)) << child.Stderr();
    struct Pace
    {
        const char* label;
        int gapMs, keys;
    };
    for (const Pace& pace : {Pace{"keys 50 ms apart", 50, 20}, Pace{"keys 1.2 s apart", 1200, 5}})
    {
        std::vector<double> delays;
        for (int i = 0; i < pace.keys; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(pace.gapMs));
            delays.push_back(keyToEcho(m_console, static_cast<char>('a' + i)));
        }
        // The reader's old miss made every echo after a quiet spell late by half a
        // second: the median's bound. One key may wait for a starved scheduler (778 ms
        // seen beside the boards and the build checks on 2 cores).
        EXPECT_LE(median(delays), 60.0) << pace.label;
        EXPECT_LE(*std::max_element(delays.begin(), delays.end()), 1000.0) << pace.label;
    }
    m_console.Send("\x1dq");
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}

// Each look used to take at most 4 KiB, one look per 10 ms: 400 KB/s, whatever the line.
namespace
{

// How long 4 MiB take through a pty to a plain read loop in this process, now: the floor
// that the machine's load sets for the same bytes through sercat.
double plainReadSeconds(const std::string& bytes)
{
    Pty pty;
    const int slave = pty.OpenRawSlave();
    const auto start = Clock::now();
    std::thread writer([&] { pty.Send(bytes); });
    std::size_t got = 0;
    char chunk[65536];
    while (got < bytes.size() && secondsSince(start) < 60)
    {
        struct pollfd wait = {slave, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        const ssize_t n = read(slave, chunk, sizeof chunk);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    const double seconds = secondsSince(start);
    writer.join();
    close(slave);
    return seconds;
}

} // namespace

TEST(SercatTimingTransfer, four_mebibytes_from_the_device_reach_a_file_whole_and_quickly)
{
    Pty device;
    ScratchDir dir;
    const std::string path = dir.Path("received");
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    Child child(sercat({"--idle", "300", device.SlavePath()}), Child::kPipe, file);
    close(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // open
    const std::string sent = numberedBytes(4 << 20);
    const double before = plainReadSeconds(sent);
    const auto start = Clock::now();
    std::thread writer([&] { device.Send(sent); });
    struct stat info = {};
    while (stat(path.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) < sent.size() &&
           secondsSince(start) < 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = secondsSince(start);
    writer.join();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    EXPECT_TRUE(fileText(path) == sent) << "not byte for byte: " << fileText(path).size() << " bytes";
    // 8 s, or more on a machine so busy that a plain read loop is slow too (a build
    // check at nice 19 beside two emulated boards took 11.8 s; starved, sercat's threads
    // and pauses took 2 to 8 times the loop's time). The old reader took over 10 s on a
    // quiet machine, where the loop takes about 0.1 s. The loop is timed before and after.
    const double floor = std::max(before, plainReadSeconds(sent));
    EXPECT_LT(seconds, std::max(8.0, 12 * floor)) << "a plain read loop took " << floor << " s";
}

// A line's stamp is the time its first byte reached sercat: never before the device
// wrote it, and soon after. The stamps used to be 100 to 500 ms late.
TEST(SercatTimingTransfer, stamps_each_line_with_when_it_came)
{
    Pty device;
    Child child(sercat({"--timestamp", "--idle", "300", device.SlavePath()}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // open
    // Milliseconds since local midnight, as the stamps count them.
    auto localMs = [](std::chrono::system_clock::time_point when) {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        struct tm local = {};
        localtime_r(&seconds, &local);
        return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + ms % 1000;
    };
    std::vector<long long> written;
    for (int line = 0; line < 6; ++line)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(line % 2 == 0 ? 1200 : 30)); // quiet, then busy
        written.push_back(localMs(std::chrono::system_clock::now()));
        device.Send("line " + std::to_string(line) + "\n");
    }
    ASSERT_TRUE(child.WaitStdout(6 * 20, 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    const std::string out = child.Stdout();
    std::vector<double> late;
    for (std::size_t at = 0, line = 0; at + 13 <= out.size() && line < written.size(); ++line)
    {
        int h = 0, m = 0, s = 0, ms = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "%2d:%2d:%2d.%3d ", &h, &m, &s, &ms), 4) << out;
        const long long stamp = ((h * 60LL + m) * 60 + s) * 1000 + ms;
        const long long day = 24LL * 3600 * 1000;
        const long long after = ((stamp - written[line]) % day + day + day / 2) % day - day / 2; // across midnight
        EXPECT_GE(after, 0) << "line " << line << " stamped before it was written: " << out;
        late.push_back(static_cast<double>(after));
        at = out.find('\n', at) + 1;
    }
    ASSERT_EQ(late.size(), written.size()) << out;
    // Generous for qemu-user on a busy 2-core machine (21 ms seen there, and 41 once with
    // the suite's other tests running beside it); the stamps taken late, as they once were
    // (100 to 500 ms, up to 343 ms in this test), fail the median's bound. One line may
    // wait for a starved scheduler (506 ms seen beside the boards and the build checks on
    // 2 cores): the bound of the latest is for a stamp that never comes right.
    EXPECT_LE(median(late), 80.0) << out;
    EXPECT_LE(*std::max_element(late.begin(), late.end()), 1000.0) << out;
}

// Past 2038 a 32-bit target's stamps stay right: a preloaded library moves the wall clock
// to 2040-01-01 12:34 UTC and fails the 32-bit time calls, as glibc does then. A clock
// that takes those calls (libstdc++'s system_clock on Debian 12) gives a wrong time or
// negative milliseconds.
TEST(SercatTimingTransfer, stamps_lines_right_past_2038_on_a_32_bit_target)
{
#ifndef CLOCK_PAST_2038_LIBRARY
    GTEST_SKIP() << "a 64-bit time_t here: no 32-bit clock to move past 2038";
#else
    ScratchDir dir;
    Pty device;
    Child child(withPreload(
        sercat({"--timestamp", "--log", dir.Path("log"), "--log-timestamps", "--idle", "300", device.SlavePath()}),
        CLOCK_PAST_2038_LIBRARY, {"TZ=UTC0", "CLOCK_PAST_2038_START=2209034040"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // open
    device.Send("one\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    device.Send("two\n");
    ASSERT_TRUE(child.WaitStdout(2 * 17, 20)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
    // Within the first minute of 12:34, milliseconds of three digits.
    const std::regex stamped("12:34:[0-5][0-9]\\.[0-9]{3} one\n12:34:[0-5][0-9]\\.[0-9]{3} two\n");
    EXPECT_TRUE(std::regex_match(child.Stdout(), stamped)) << child.Stdout();
    EXPECT_TRUE(std::regex_match(fileText(dir.Path("log")), stamped)) << fileText(dir.Path("log"));
#endif
}
