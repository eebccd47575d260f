// SPDX-License-Identifier: MIT
// sercat as a console user meets it, beside picocom (and tio) in the same run on the same
// kind of pty pair: a key's echo on the screen, typing steadily and after a quiet spell,
// and a large transfer from the device to a file beside the library's own Read loop.
#include "Console.h"
#include "Figures.h"
#include "Measurements.h"
#include "Pattern.h"
#include "Programs.h"

#include "common/Clock.h"
#include "common/EchoPeer.h"
#include "common/Pty.h"
#include "common/WriteAll.h"
#include "cserialport/SerialPort.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef CSERIALPORT_SERCAT_PATH

namespace bench
{

namespace
{

using common::Clock;
using common::Pty;
using common::secondsSince;

// Keys 50 ms apart, then keys 1.2 s apart, through one terminal program.
Echoes measureEchoes(const std::vector<std::string>& program)
{
    Pty device, console;
    // Declared after the ptys, so it is destroyed before the device whose master it was given.
    common::EchoPeer echo(device.Master());
    std::vector<std::string> argv = program;
    argv.push_back(device.SlavePath());
    const pid_t child = startOnTerminal(argv, console.SlavePath());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // started, its banner shown
    // Empties the screen side of what was printed at the start, so that it isn't still queued
    // there when the first key is timed.
    drain(console.Master());
    std::vector<double> steady, quiet;
    for (int i = 0; i < 40; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Neighbouring keys differ, so a late echo of one key can't pass for the next: i = 25
        // sends 'z', 26 sends 'a' again, and the last, 39, sends 'n'.
        steady.push_back(keyToEcho(console.Master(), static_cast<char>('a' + i % 26)));
    }
    for (int i = 0; i < 6; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        quiet.push_back(keyToEcho(console.Master(), static_cast<char>('A' + i)));
    }
    stopChild(child);
    Echoes result;
    medianAndMax(steady, result.steadyMedian, result.steadyMax);
    medianAndMax(quiet, result.quietMedian, result.quietMax);
    return result;
}

} // namespace

// The programs run one after another, each on fresh ptys, so they don't compete while being timed.
// Without picocom, sercat's figures are still added, beside a default Echoes; tio has no column of
// its own and appears only in the first figure's note.
void sercatConsole()
{
    if (access(CSERIALPORT_SERCAT_PATH, X_OK) != 0)
        return;
    const Echoes ours = measureEchoes({CSERIALPORT_SERCAT_PATH});
    const std::string picocomPath = installed("picocom");
    const std::string tioPath = installed("tio");
    Echoes picocom, tio;
    std::string baselineName = "no picocom here";
    if (!picocomPath.empty())
    {
        picocom = measureEchoes({picocomPath, "-q", "-b", "115200"});
        baselineName = versionOf(picocomPath, "--help") + ", same run";
    }
    std::string tioNote;
    if (!tioPath.empty())
    {
        tio = measureEchoes({tioPath, "-b", "115200"});
        char text[160];
        std::snprintf(text, sizeof text, "; %s: %.2f / %.2f ms (steady), %.2f / %.2f ms (quiet)",
                      versionOf(tioPath, "--version").c_str(), tio.steadyMedian, tio.steadyMax, tio.quietMedian,
                      tio.quietMax);
        tioNote = text;
    }
    // SercatRemote.cpp looks this figure up by its exact name for its own note, so a new name must
    // be changed there too, and this measurement has to run before that one.
    add({"sercat key to echo, steady, median", "ms", ours.steadyMedian, baselineName, picocom.steadyMedian,
         "steady: 40 keys 50 ms apart, through a terminal pty and a device that echoes" + tioNote, 12});
    add({"sercat key to echo, steady, max", "ms", ours.steadyMax, baselineName, picocom.steadyMax, "", 30});
    add({"sercat key to echo, quiet, median", "ms", ours.quietMedian, baselineName, picocom.quietMedian,
         "quiet: 6 keys 1.2 s apart, each after a quiet spell", 12});
    add({"sercat key to echo, quiet, max", "ms", ours.quietMax, baselineName, picocom.quietMax, "", 30});
}

// From the device's far end closing (an adapter pulled out) to the program's exit, in ms:
// the median of 5; -1 when one did not exit within 10 s.
double hangUpToExit(const std::vector<std::string>& program)
{
    std::vector<double> samples;
    for (int round = 0; round < 5; ++round)
    {
        // A fresh pair each round, since the round closes the device's master for good.
        Pty device, console;
        std::vector<std::string> argv = program;
        argv.push_back(device.SlavePath());
        const pid_t child = startOnTerminal(argv, console.SlavePath());
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // started, its banner shown
        drain(console.Master());
        // Closing the master hangs up the slave the program has open, which is how a pty stands in
        // for an adapter that disappears.
        device.CloseMaster();
        const auto closed = Clock::now();
        int status = 0;
        // waitpid with WNOHANG returns 0 while the child runs, and its pid once it has exited,
        // which also reaps it. A round that ends in time therefore needs no stopChild. The 500
        // microsecond sleep sets the resolution: an exit is noticed about half a millisecond late
        // at most, plus scheduling.
        while (waitpid(child, &status, WNOHANG) == 0 && secondsSince(closed) < 10)
        {
            drain(console.Master()); // what it says on the way out must not hold it up
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double took = secondsSince(closed);
        if (took >= 10)
        {
            // One timeout ends the whole measurement with -1 and drops the earlier samples,
            // because a median without the stuck round would hide it. The child is still running
            // here, so it has to be stopped and reaped.
            stopChild(child);
            return -1;
        }
        samples.push_back(took * 1e3);
    }
    std::sort(samples.begin(), samples.end());
    // With 5 samples the index is 2, the third smallest, so two slow rounds don't move the result.
    return samples[samples.size() / 2];
}

void sercatHangUp()
{
    if (access(CSERIALPORT_SERCAT_PATH, X_OK) != 0)
        return;
    const double ours = hangUpToExit({CSERIALPORT_SERCAT_PATH});
    const std::string picocomPath = installed("picocom");
    const std::string tioPath = installed("tio");
    // Stays -1 when picocom isn't installed, the same value hangUpToExit returns for a timeout;
    // baselineName tells the two apart.
    double picocom = -1;
    std::string baselineName = "no picocom here";
    if (!picocomPath.empty())
    {
        picocom = hangUpToExit({picocomPath, "-q"});
        baselineName = versionOf(picocomPath, "--help") + ", same run";
    }
    std::string note = "the device's pty closed under a session on a terminal, to the exit; median of 5";
    if (!tioPath.empty())
    {
        char text[96];
        // tio's five rounds run here, while the arguments are evaluated, before anything is
        // formatted.
        std::snprintf(text, sizeof text, "; %s (-n): %.1f ms", versionOf(tioPath, "--version").c_str(),
                      hangUpToExit({tioPath, "-n"}));
        note += text;
    }
    add({"sercat hang-up to exit, median", "ms", ours, baselineName, picocom, note, 200});
}

void sercatToFile()
{
    if (access(CSERIALPORT_SERCAT_PATH, X_OK) != 0)
        return;
    // 4 << 20 is 4194304 bytes. Both halves send these same bytes, so their rates can be compared.
    const std::string sent = pattern(4 << 20);

    // The library's own receive throughput, with a Read loop that takes what is there.
    double library = 0;
    {
        Pty device;
        CSerialPort port(device.SlavePath(), 115200, e8N1, false);
        const auto start = Clock::now();
        // A pty buffers far less than 4 MiB, so the write blocks until the other side reads;
        // writing and reading in one thread would deadlock.
        std::thread writer([&] { common::WriteAll(device.Master(), sent.data(), sent.size()); });
        std::vector<char> buffer(1 << 20);
        std::size_t got = 0;
        // The limit keeps lost bytes from looping forever: got would then stay below the size
        // sent.
        while (got < sent.size() && secondsSince(start) < 60)
            got += port.Read(buffer.data(), static_cast<unsigned int>(buffer.size()), 20);
        // Bytes per second, turned into MB/s in the figure: 4194304 bytes in 0.1 s give about 41.9
        // MB/s. Taken before the join, so the thread's end isn't counted.
        library = got / secondsSince(start);
        writer.join();
    }

    // sercat, its output a file.
    char dir[] = "/tmp/cserialport-bench-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so dir has to be a writable array and not a
    // pointer to a literal.
    if (mkdtemp(dir) == nullptr)
        throw std::runtime_error("no scratch directory");
    const std::string path = std::string(dir) + "/received";
    double throughput = 0;
    bool whole = false;
    {
        Pty device;
        // The parent keeps the write end open during the transfer, so sercat doesn't meet the end
        // of its standard input while bytes are still coming. O_CLOEXEC closes the child's own
        // copy of that end at exec; otherwise the close further down would not end the input.
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const pid_t child = fork();
        if (child == 0)
        {
            const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_WRONLY);
            dup2(input[0], STDIN_FILENO);
            dup2(file, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(CSERIALPORT_SERCAT_PATH, "sercat", "--idle", "200", device.SlavePath().c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        // Keeps the program's start out of the measured time, which begins just below.
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // open
        const auto start = Clock::now();
        std::thread writer([&] { common::WriteAll(device.Master(), sent.data(), sent.size()); });
        struct stat info = {};
        // Progress is read from the file's size, so the time runs until the bytes are in the file,
        // to within the 2 ms between looks. A file that never appears leaves st_size at 0, and the
        // check of the contents then fails.
        while ((stat(path.c_str(), &info) != 0 || static_cast<std::size_t>(info.st_size) < sent.size()) &&
               secondsSince(start) < 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        throughput = static_cast<double>(info.st_size) / secondsSince(start);
        writer.join();
        // Ends sercat's standard input. No signal is sent, so the wait relies on the program
        // ending by itself, and the file is read back only after that, when nothing more can be
        // written to it.
        close(input[1]);
        int status = 0;
        waitpid(child, &status, 0);
        FILE* file = std::fopen(path.c_str(), "rb");
        // One byte more than was sent, so that surplus output shows: a single extra byte makes n
        // 4194305 instead of 4194304, and whole stays false.
        std::string got(sent.size() + 1, '\0');
        const std::size_t n = file != nullptr ? std::fread(&got[0], 1, got.size(), file) : 0;
        if (file != nullptr)
            std::fclose(file);
        whole = n == sent.size() && got.compare(0, n, sent) == 0;
    }
    // Removed before the check that may throw, so a failed comparison leaves nothing behind in
    // /tmp. rmdir needs the directory empty, hence the file first.
    unlink(path.c_str());
    rmdir(dir);
    if (!whole)
        throw std::runtime_error("sercat to a file: bytes lost or reordered");
    Figure figure{"sercat, 4 MiB device to a file",
                  "MB/s",
                  throughput / 1e6,
                  "the library's own Read loop, same run",
                  library / 1e6,
                  "byte for byte; target on the ratio",
                  0.8,
                  true};
    // Makes the 0.8 above a share of the library's rate instead of a number of MB/s: beside a
    // library loop at 50 MB/s it stands for 40 MB/s, so the target follows the speed of the
    // machine.
    figure.targetIsRatio = true;
    add(figure);
}

} // namespace bench

#endif
