// SPDX-License-Identifier: MIT
// The measurements: each runs the library and its baseline on pseudo-terminals and adds
// its figures.
#include "Measurements.h"
#include "Figures.h"
#include "Pattern.h"
#include "ProcessStatus.h"
#include "Programs.h"

#include "common/Clock.h"
#include "common/Pty.h"
#include "common/WriteAll.h"
#include "cserialport/SerialPort.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench
{

namespace
{

using common::Clock;
using common::Pty;
using common::secondsSince;

struct Usage
{
    double cpuSeconds;
    long switches;
};

Usage usage(int who)
{
    struct rusage r = {};
    getrusage(who, &r);
    return {static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6,
            r.ru_nvcsw + r.ru_nivcsw};
}

} // namespace

// 1 and 4b: the master writes as fast as it can; everything must come back in order.
void receiveThroughput()
{
    const std::string sent = pattern(8 << 20);
    double cpuPerMegabyte = 0;
    double library = 0;
    {
        Pty pty;
        CSerialPort port(pty.SlavePath(), 115200, e8N1, false);
        double writerCpu = 0;
        const Usage before = usage(RUSAGE_SELF);
        const auto start = Clock::now();
        std::thread writer([&] {
            pty.Send(sent);
            writerCpu = usage(RUSAGE_THREAD).cpuSeconds;
        });
        std::string got;
        got.reserve(sent.size());
        std::vector<char> buffer(1 << 16);
        while (got.size() < sent.size() && secondsSince(start) < 60)
            got.append(buffer.data(), port.Read(buffer.data(), static_cast<unsigned int>(buffer.size()), 20));
        const double seconds = secondsSince(start);
        writer.join();
        if (got != sent)
            throw std::runtime_error("receive: bytes lost or reordered");
        library = sent.size() / seconds;
        cpuPerMegabyte = (usage(RUSAGE_SELF).cpuSeconds - before.cpuSeconds - writerCpu) / (sent.size() / 1e6);
    }
    double plain = 0;
    {
        Pty pty;
        int fd = pty.OpenRawSlave();
        const std::string many = pattern(64 << 20);
        const auto start = Clock::now();
        std::thread writer([&] { pty.Send(many); });
        std::size_t got = 0;
        std::vector<char> buffer(1 << 16);
        bool same = true;
        while (got < many.size())
        {
            struct pollfd wait = {fd, POLLIN, 0};
            poll(&wait, 1, 10);
            ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n > 0)
            {
                same = same && std::memcmp(buffer.data(), many.data() + got, static_cast<std::size_t>(n)) == 0;
                got += static_cast<std::size_t>(n);
            }
        }
        plain = many.size() / secondsSince(start);
        writer.join();
        close(fd);
        if (!same)
            throw std::runtime_error("baseline: bytes lost or reordered");
    }
    add({"receive throughput", "MB/s", library / 1e6, "plain poll+read on the slave", plain / 1e6,
         "8 MiB, nothing lost or reordered; target: ten times a 4-Mbaud line", 4.0, true});
    add({"CPU per MB received, full speed", "ms/MB", cpuPerMegabyte * 1e3, "", -1,
         "receive thread + reader, writer's CPU left out"});
}

// 2: from the master's write of one byte to the return of a waiting Read.
void readLatency()
{
    Pty pty;
    CSerialPort port(pty.SlavePath(), 115200, e8N1, false);
    std::vector<double> samples;
    for (int trial = 0; trial < 200; ++trial)
    {
        long long writtenNs = 0; // read after the join
        std::thread device([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(3000 + (trial * 7919) % 17000));
            writtenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            pty.Send("x");
        });
        char byte = 0;
        port.Read(&byte, 1, 2000);
        const long long returnedNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        device.join();
        samples.push_back((returnedNs - writtenNs) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    add({"Read latency, median", "ms", at(0.5), "Read's poll interval", 10, "200 trials"});
    add({"Read latency, 90th percentile", "ms", at(0.9), "Read's poll interval", 10, ""});
    add({"Read latency, 99th percentile", "ms", at(0.99), "Read's poll interval", 10, ""});
}

namespace
{

// Kernel ids of this process's threads.
std::vector<pid_t> threadIds()
{
    std::vector<pid_t> ids;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
        closedir(tasks);
    }
    return ids;
}

} // namespace

namespace
{

// What a set of threads has used so far: CPU time on each thread's own clock (the one
// pthread_getcpuclockid gives, built from the kernel's thread id), and context switches.
struct ThreadsUsage
{
    double cpuSeconds = 0;
    long switches = 0;
};

} // namespace

namespace
{

ThreadsUsage threadsUsage(const std::vector<pid_t>& ids)
{
    ThreadsUsage total;
    for (pid_t id : ids)
    {
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned int>(id) << 3) | 6u);
        struct timespec used = {};
        if (clock_gettime(clock, &used) == 0)
            total.cpuSeconds += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
        const std::string path = "/proc/self/task/" + std::to_string(id) + "/status";
        if (FILE* status = std::fopen(path.c_str(), "r"))
        {
            char line[256];
            long count = 0;
            while (std::fgets(line, sizeof line, status) != nullptr)
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1 ||
                    std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &count) == 1)
                    total.switches += count;
            std::fclose(status);
        }
    }
    return total;
}

} // namespace

namespace
{

// The design's own cycle without the library: the wait for input (10 ms poll on the
// descriptor), the pause between cycles (100 us) and the two locks, uncontended. What a
// port costs beyond this is the library's.
class CBareCycles
{
public:
    explicit CBareCycles(int threads)
    {
        for (int i = 0; i < threads; ++i)
        {
            m_ptys.emplace_back(new Pty);
            const int fd = m_ptys.back()->OpenRawSlave();
            m_threads.emplace_back([this, fd] {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_ids.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
                }
                pthread_mutex_t port = PTHREAD_MUTEX_INITIALIZER, buffer = PTHREAD_MUTEX_INITIALIZER;
                while (!m_stop)
                {
                    pthread_mutex_lock(&port);
                    pthread_mutex_lock(&buffer);
                    struct pollfd wait = {fd, POLLIN, 0};
                    poll(&wait, 1, 10);
                    pthread_mutex_unlock(&port);
                    pthread_mutex_unlock(&buffer);
                    usleep(100);
                }
                close(fd);
            });
        }
    }
    ~CBareCycles()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    std::vector<pid_t> Ids()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<pid_t> m_ids;
    std::vector<std::unique_ptr<Pty>> m_ptys;
    std::vector<std::thread> m_threads;
};

} // namespace

// 3: open, idle ports, and as many bare cycles running at the same time: both meet the
// same load, so their ratio stays put on a noisy machine where the absolute figures do not.
void idleCost(int ports)
{
    const std::vector<pid_t> before = threadIds();
    std::vector<std::unique_ptr<Pty>> ptys;
    std::vector<std::unique_ptr<CSerialPort>> open;
    for (int i = 0; i < ports; ++i)
    {
        ptys.emplace_back(new Pty);
        open.emplace_back(new CSerialPort(ptys.back()->SlavePath(), 115200, e8N1, false));
    }
    std::vector<pid_t> receivers; // the library's threads: those the ports added
    for (pid_t id : threadIds())
        if (std::find(before.begin(), before.end(), id) == before.end())
            receivers.push_back(id);
    CBareCycles cycles(ports);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // every thread has started
    const std::vector<pid_t> bareIds = cycles.Ids();

    const ThreadsUsage libraryBefore = threadsUsage(receivers), bareBefore = threadsUsage(bareIds);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double seconds = secondsSince(start);
    const ThreadsUsage libraryAfter = threadsUsage(receivers), bareAfter = threadsUsage(bareIds);

    auto percent = [&](const ThreadsUsage& from, const ThreadsUsage& to) {
        return (to.cpuSeconds - from.cpuSeconds) / seconds / ports * 100;
    };
    auto wakeups = [&](const ThreadsUsage& from, const ThreadsUsage& to) {
        return static_cast<double>(to.switches - from.switches) / seconds / ports;
    };
    const std::string label = std::to_string(ports) + (ports == 1 ? " idle port" : " idle ports");
    const char* bareName = "bare cycle: 10 ms poll, 100 us sleep, 2 locks, run alongside";
    add({"idle CPU, " + label, "% core/port", percent(libraryBefore, libraryAfter), bareName,
         percent(bareBefore, bareAfter), "", 0.2});
    add({"idle wake-ups, " + label, "/s/port", wakeups(libraryBefore, libraryAfter), bareName,
         wakeups(bareBefore, bareAfter), ports == 1 ? "two context switches a cycle" : ""});
}

#ifdef CSERIALPORT_SERCAT_PATH
// 3b: sercat left idle on a pty (its input a pipe that stays open, its output
// /dev/null), against one idle port in this process over the same seconds. sercat holds
// a port of its own: the ratio is what its own loop adds.
void sercatIdleCost()
{
    if (access(CSERIALPORT_SERCAT_PATH, X_OK) != 0)
        return; // not built, or not reachable here
    Pty device, idle;
    const std::vector<pid_t> before = threadIds();
    CSerialPort port(idle.SlavePath(), 115200, e8N1, false);
    std::vector<pid_t> receivers; // the port's receive thread
    for (pid_t id : threadIds())
        if (std::find(before.begin(), before.end(), id) == before.end())
            receivers.push_back(id);
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0)
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(input[0], STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(CSERIALPORT_SERCAT_PATH, "sercat", device.SlavePath().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // open, and past its busy second
    clockid_t sercatClock = 0;
    struct timespec sercatBefore = {}, sercatAfter = {};
    const bool measured =
        clock_getcpuclockid(child, &sercatClock) == 0 && clock_gettime(sercatClock, &sercatBefore) == 0;
    const ThreadsUsage portBefore = threadsUsage(receivers);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double seconds = secondsSince(start);
    const ThreadsUsage portAfter = threadsUsage(receivers);
    const bool measuredAfter = measured && clock_gettime(sercatClock, &sercatAfter) == 0;
    close(input[1]); // its input ends: it exits after its idle time
    int status = 0;
    waitpid(child, &status, 0);
    if (!measuredAfter)
        return;
    const double sercatSeconds = static_cast<double>(sercatAfter.tv_sec - sercatBefore.tv_sec) +
                                 static_cast<double>(sercatAfter.tv_nsec - sercatBefore.tv_nsec) / 1e9;
    Figure figure{"idle CPU, sercat on an idle port",
                  "% core",
                  sercatSeconds / seconds * 100,
                  "one idle port",
                  (portAfter.cpuSeconds - portBefore.cpuSeconds) / seconds * 100,
                  "the whole sercat process, its own port included; target on the ratio",
                  1.2};
    figure.targetIsRatio = true;
    add(figure);
}

#endif

// 6: what each open port adds to the process: resident memory and address space (a
// receive thread's stack is reserved whole: 8 MiB by default, of a 32-bit process's 2 GiB).
void memoryPerPort()
{
    constexpr int kPorts = 32;
    std::vector<std::unique_ptr<Pty>> ptys;
    ptys.reserve(kPorts);
    for (int i = 0; i < kPorts; ++i)
        ptys.emplace_back(new Pty);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long residentBefore = statusKiB("VmRSS"), spaceBefore = statusKiB("VmSize");
    std::vector<std::unique_ptr<CSerialPort>> open;
    open.reserve(kPorts);
    for (int i = 0; i < kPorts; ++i)
        open.emplace_back(new CSerialPort(ptys[i]->SlavePath(), 115200, e8N1, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // every thread has started
    const long resident = statusKiB("VmRSS") - residentBefore, space = statusKiB("VmSize") - spaceBefore;
    add({"resident memory per open port", "KiB", static_cast<double>(resident) / kPorts, "", -1,
         std::to_string(kPorts) + " ports opened on pseudo-terminals"});
    add({"address space per open port", "KiB", static_cast<double>(space) / kPorts, "", -1,
         "mostly the receive thread's stack, reserved whole"});
}

namespace
{

// The span of memory the dynamic loader maps for an ELF file of this machine's kind:
// from the first loadable segment's page to the end of the last one's. 0 when the file
// cannot be read as one.
template <typename Header, typename Segment>
long mappedSpan(const std::vector<char>& file)
{
    Header header = {};
    if (file.size() < sizeof header)
        return 0;
    std::memcpy(&header, file.data(), sizeof header);
    const long page = sysconf(_SC_PAGESIZE);
    unsigned long long first = ~0ULL, last = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i)
    {
        const std::size_t at = header.e_phoff + static_cast<std::size_t>(i) * header.e_phentsize;
        Segment segment = {};
        if (at + sizeof segment > file.size())
            return 0;
        std::memcpy(&segment, file.data() + at, sizeof segment);
        if (segment.p_type != PT_LOAD)
            continue;
        first = std::min<unsigned long long>(first, segment.p_vaddr / page * page);
        last = std::max<unsigned long long>(last, (segment.p_vaddr + segment.p_memsz + page - 1) / page * page);
    }
    return last > first ? static_cast<long>(last - first) : 0;
}

} // namespace

namespace
{

long fileSize(const char* path)
{
    struct stat status = {};
    return stat(path, &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

} // namespace

// 7: the shipped library as a device pays for it: the stripped file, the memory its
// loadable segments span once mapped, and its size compressed as a flash image
// compresses it (xz, as squashfs does; made on the build machine). The MIPS target is on
// the compressed size: the file is padded to MIPS's 64 KiB page (see docs/performance.md), and
// the padding is zeros that neither flash nor resident memory pays for.
void librarySize()
{
#ifdef CSERIALPORT_STRIPPED_LIBRARY
    const long size = fileSize(CSERIALPORT_STRIPPED_LIBRARY);
    if (size < 0)
        return;
    add({"libcserialport.so, stripped", "KiB", size / 1024.0, "", -1, CSERIALPORT_TARGET});
    std::vector<char> file(static_cast<std::size_t>(size));
    FILE* in = std::fopen(CSERIALPORT_STRIPPED_LIBRARY, "rb");
    const bool read = in != nullptr && std::fread(file.data(), 1, file.size(), in) == file.size();
    if (in != nullptr)
        std::fclose(in);
    if (read && file.size() > EI_CLASS)
    {
        const long span = file[EI_CLASS] == ELFCLASS64 ? mappedSpan<Elf64_Ehdr, Elf64_Phdr>(file)
                                                       : mappedSpan<Elf32_Ehdr, Elf32_Phdr>(file);
        if (span > 0)
            add({"libcserialport.so, mapped span", "KiB", span / 1024.0, "", -1,
                 "its loadable segments, page-aligned; only the pages used become resident"});
    }
#endif
#ifdef CSERIALPORT_COMPRESSED_LIBRARY
    const long compressed = fileSize(CSERIALPORT_COMPRESSED_LIBRARY);
    if (compressed >= 0)
    {
        Figure figure{"libcserialport.so, xz-compressed", "KiB", compressed / 1024.0, "", -1,
                      "as in a squashfs flash image"};
#if defined(__mips__)
        figure.target = 16; // the flash a MIPS device pays for the library
#endif
        add(figure);
    }
#endif
}

namespace
{

// Bytes each way in a full-duplex run: what reached the device and what came from it.
struct Duplex
{
    double toDevice;
    double fromDevice;
};

// The device's end of a full-duplex run on a pty master: sends `pattern` over and over
// and takes what comes, both as fast as the pty lets it, for `seconds`. Checks that what
// it takes is `pattern` over and over as well.
Duplex deviceEnd(int master, const std::string& pattern, double seconds, std::atomic<bool>& same)
{
    const int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    std::vector<char> buffer(1 << 16);
    std::size_t sent = 0, got = 0;
    const auto start = Clock::now();
    while (secondsSince(start) < seconds)
    {
        struct pollfd wait = {master, POLLIN | POLLOUT, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        if ((wait.revents & POLLOUT) != 0)
        {
            const std::size_t at = sent % pattern.size();
            const ssize_t n = write(master, pattern.data() + at, std::min<std::size_t>(4096, pattern.size() - at));
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
        if ((wait.revents & POLLIN) != 0)
        {
            const ssize_t n = read(master, buffer.data(), buffer.size());
            for (ssize_t i = 0; i < n; ++i)
                same = same && buffer[static_cast<std::size_t>(i)] == pattern[(got + i) % pattern.size()];
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
    }
    const double elapsed = secondsSince(start);
    return {got / elapsed, sent / elapsed};
}

} // namespace

// 5b: full duplex: a caller writes without pause while input streams in, each way as fast
// as the pty takes it; against one plain poll/read/write loop on the slave. What a writer
// costs the receive thread shows here.
void fullDuplex()
{
    constexpr double kSeconds = 2.0;
    const std::string data = pattern(1 << 20);
    std::atomic<bool> same{true};
    double readRate = 0;
    const Duplex library = [&] {
        Pty pty;
        CSerialPort port(pty.SlavePath(), 115200, e8N1, false);
        std::atomic<bool> stop{false};
        std::size_t read = 0;
        std::thread writer([&] {
            std::string copy = data;
            std::size_t at = 0;
            while (!stop)
            {
                port.Write(&copy[at], 4096);
                at = (at + 4096) % copy.size();
            }
        });
        std::thread reader([&] {
            std::vector<char> buffer(1 << 16);
            while (!stop)
                read += port.Read(buffer.data(), static_cast<unsigned int>(buffer.size()), 10);
        });
        const Duplex measured = deviceEnd(pty.Master(), data, kSeconds, same);
        stop = true;
        writer.join();
        reader.join();
        readRate = read / kSeconds;
        return measured;
    }();
    const Duplex plain = [&] {
        Pty pty;
        const int fd = pty.OpenRawSlave();
        std::atomic<bool> stop{false};
        std::thread loop([&] {
            std::vector<char> buffer(1 << 16);
            std::size_t at = 0;
            while (!stop)
            {
                struct pollfd wait = {fd, POLLIN | POLLOUT, 0};
                if (poll(&wait, 1, 100) <= 0)
                    continue;
                if ((wait.revents & POLLIN) != 0 && read(fd, buffer.data(), buffer.size()) < 0 && errno != EAGAIN)
                    break;
                if ((wait.revents & POLLOUT) != 0)
                {
                    const ssize_t n = write(fd, data.data() + at, 4096);
                    if (n > 0)
                        at = (at + static_cast<std::size_t>(n)) % (data.size() - 4096);
                }
            }
        });
        std::atomic<bool> ignored{true}; // the plain loop sends from varying offsets
        const Duplex measured = deviceEnd(pty.Master(), data, kSeconds, ignored);
        stop = true;
        loop.join();
        close(fd);
        return measured;
    }();
    if (!same)
        throw std::runtime_error("full duplex: the device did not get the writer's bytes in order");
    add({"full duplex, device to Read", "MB/s", library.fromDevice / 1e6, "one plain poll/read/write loop",
         plain.fromDevice / 1e6,
         "while a caller writes 4 KiB calls without pause; Read took " +
             std::to_string(static_cast<long>(readRate / 1000)) + " KB/s"});
    add({"full duplex, Write to device", "MB/s", library.toDevice / 1e6, "one plain poll/read/write loop",
         plain.toDevice / 1e6, "while the device sends without pause"});
}

// 4a: a steady 11,520 bytes a second, a 115200-baud line.
void steadyLine()
{
    Pty pty;
    CSerialPort port(pty.SlavePath(), 115200, e8N1, false);
    std::atomic<bool> done{false};
    std::size_t got = 0;
    std::thread reader([&] {
        char buffer[4096];
        while (!done)
            got += port.Read(buffer, sizeof buffer, 100);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string chunk = pattern(1152);
    const Usage before = usage(RUSAGE_SELF);
    const auto start = Clock::now();
    for (int tick = 1; tick <= 40; ++tick)
    {
        pty.Send(chunk);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * tick));
    }
    const double seconds = secondsSince(start);
    const double cpu = usage(RUSAGE_SELF).cpuSeconds - before.cpuSeconds;
    done = true;
    reader.join();
    const double megabytes = 40 * chunk.size() / 1e6;
    add({"CPU at 115200 baud (11,520 B/s)", "% core", cpu / seconds * 100, "", -1,
         std::to_string(static_cast<int>(cpu / megabytes * 1e3)) + " ms CPU per MB", 1.0});
}

// 5: writing to a master that drains continuously.
void writeThroughput()
{
    const std::string data = pattern(8 << 20);
    auto drain = [](int master, std::size_t total, std::atomic<bool>& same, const std::string& expect) {
        std::vector<char> buffer(1 << 16);
        std::size_t got = 0;
        while (got < total)
        {
            struct pollfd wait = {master, POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0)
                break;
            ssize_t n = read(master, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            same = same && std::memcmp(buffer.data(), expect.data() + got, static_cast<std::size_t>(n)) == 0;
            got += static_cast<std::size_t>(n);
        }
        same = same && got == total;
    };
    double library = 0, plain = 0;
    std::atomic<bool> same{true};
    {
        Pty pty;
        CSerialPort port(pty.SlavePath(), 115200, e8N1, false);
        const auto start = Clock::now();
        std::thread device(drain, pty.Master(), data.size(), std::ref(same), std::cref(data));
        std::string copy = data;
        for (std::size_t at = 0; at < copy.size(); at += 1 << 16)
            port.Write(&copy[at], static_cast<unsigned int>(std::min<std::size_t>(1 << 16, copy.size() - at)));
        device.join();
        library = data.size() / secondsSince(start);
    }
    {
        Pty pty;
        int fd = pty.OpenRawSlave();
        const auto start = Clock::now();
        std::thread device(drain, pty.Master(), data.size(), std::ref(same), std::cref(data));
        if (!common::WriteAll(fd, data.data(), data.size()))
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        device.join();
        plain = data.size() / secondsSince(start);
        close(fd);
    }
    if (!same)
        throw std::runtime_error("write: the device did not get every byte in order");
    add({"write throughput", "MB/s", library / 1e6, "plain poll+write on the slave", plain / 1e6,
         "8 MiB in 64 KiB calls"});
}

} // namespace bench
