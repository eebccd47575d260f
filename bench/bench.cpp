// Measures what the port costs, each figure beside the baseline it is judged against,
// on pseudo-terminals. Prints one table; --json prints the same figures as JSON.
#include "cserialport/SerialPort.h"
#include "kest/Logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Takes the steady clock, so a change of the time of day cannot distort a measured span.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A snapshot of running totals, not a measurement: callers take one before and one after, and use
// the difference.
struct Usage
{
    double cpuSeconds;
    long switches;
};

// RUSAGE_SELF sums over all threads of the process, so a port's receive thread is counted;
// RUSAGE_THREAD covers the calling thread alone.
Usage usage(int who)
{
    struct rusage r;
    getrusage(who, &r);
    // User and system time are added together: 1.25 s user and 0.5 s system give 1 + 750000 / 1e6
    // = 1.75. The switches join those made by waiting and those forced by the scheduler.
    return {static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6,
            r.ru_nvcsw + r.ru_nivcsw};
}

class Pty
{
public:
    // Owns the master for the object's lifetime. In each measurement the Pty is declared before
    // the port on its slave, so the port is destroyed first, while its device still exists.
    Pty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt have both succeeded.
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_slave = ptsname(m_master);
    }
    ~Pty() { close(m_master); }
    int Master() const { return m_master; }
    const std::string& Slave() const { return m_slave; }

    // A plain raw descriptor on the slave, for the baselines.
    int OpenRawSlave() const
    {
        int fd = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios t;
        tcgetattr(fd, &t);
        // Without raw mode the line discipline would echo, translate line ends and hold input back
        // until a newline, and the byte-for-byte comparisons would fail.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        return fd;
    }

private:
    int m_master;
    std::string m_slave;
};

// Test bytes in which a lost or moved block shows. i * 7 alone repeats every 256 bytes; adding i /
// 251 shifts each repeat, so byte 0 is 0 but byte 256 is (1792 + 1) & 0xff = 1. The whole sequence
// repeats only after 251 * 256 = 64256 bytes, which does not divide the 65536-byte buffers used
// here.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        ssize_t n = write(fd, data, size);
        // A full non-blocking descriptor is waited on for room, at most 100 ms a round, and then
        // tried again; there is no overall limit. The raw slave in writeThroughput needs this,
        // being opened with O_NONBLOCK.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
        {
            struct pollfd wait = {fd, POLLOUT, 0};
            poll(&wait, 1, 100);
            continue;
        }
        if (n < 0)
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        // A short write is normal on a terminal, so the next round goes on from the first byte not
        // taken.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

struct Figure
{
    std::string name, unit;
    double value;
    std::string baselineName;
    double baseline; // < 0: none
    std::string note;
};

std::vector<Figure> g_figures;

// Progress goes to stderr, which keeps stdout clean for the table or the JSON.
void add(const Figure& figure)
{
    g_figures.push_back(figure);
    std::fprintf(stderr, "  measured: %s\n", figure.name.c_str());
}

// 1 and 4b: the master writes as fast as it can; everything must come back in order.
void receiveThroughput()
{
    const std::string sent = pattern(8 << 20);
    double cpuPerMegabyte = 0;
    double library = 0;
    {
        Pty pty;
        CSerialPort port(pty.Slave(), 115200, e8N1, false);
        double writerCpu = 0;
        // Taken once the port is open, so the cost of opening it stays out of the CPU figure.
        const Usage before = usage(RUSAGE_SELF);
        const auto start = Clock::now();
        std::thread writer([&] {
            writeAll(pty.Master(), sent.data(), sent.size());
            // Has to be read inside the writer, as RUSAGE_THREAD knows only the calling thread.
            // The main thread uses the value only after the join.
            writerCpu = usage(RUSAGE_THREAD).cpuSeconds;
        });
        std::string got;
        got.reserve(sent.size());
        std::vector<char> buffer(1 << 16);
        // The 60 s limit ends the loop when bytes go missing; the comparison below then reports
        // it. SerialPort.h says such a Read takes at least 10 ms, so the buffer size caps the
        // rate: 65536 bytes per 10 ms is about 6.5 MB/s.
        while (got.size() < sent.size() && secondsSince(start) < 60)
            got.append(buffer.data(), port.Read(buffer.data(), static_cast<unsigned int>(buffer.size()), 20));
        const double seconds = secondsSince(start);
        writer.join();
        if (got != sent)
            throw std::runtime_error("receive: bytes lost or reordered");
        library = sent.size() / seconds;
        // Whole-process CPU less the writer's share, in seconds per 10^6 bytes: 8 MiB is 8.39 MB,
        // so 0.0839 s gives 0.01, reported as 10 ms/MB.
        cpuPerMegabyte = (usage(RUSAGE_SELF).cpuSeconds - before.cpuSeconds - writerCpu) / (sent.size() / 1e6);
    }
    double plain = 0;
    {
        Pty pty;
        int fd = pty.OpenRawSlave();
        // Eight times the data of the library's run; only rates are compared, so the sizes need
        // not match.
        const std::string many = pattern(64 << 20);
        const auto start = Clock::now();
        std::thread writer([&] { writeAll(pty.Master(), many.data(), many.size()); });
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
                // Each chunk is compared at its own offset instead of being collected, so the 64
                // MiB are not stored a second time. The result is sticky: one mismatch fails the
                // run after the join.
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
         "8 MiB, nothing lost or reordered; ratio " + std::to_string(library / plain).substr(0, 5)});
    add({"CPU per MB received, full speed", "ms/MB", cpuPerMegabyte * 1e3, "", -1,
         "receive thread + reader, writer's CPU left out"});
}

// 2: from the master's write of one byte to the return of a waiting Read.
void readLatency()
{
    Pty pty;
    CSerialPort port(pty.Slave(), 115200, e8N1, false);
    std::vector<double> samples;
    for (int trial = 0; trial < 200; ++trial)
    {
        long long writtenNs = 0; // read after the join
        std::thread device([&] {
            // Delays run from 3 ms to just under 20 ms and differ from trial to trial (3000,
            // 10919, 15838 us and so on), so the bytes land at varying points of a 10 ms polling
            // cycle. The first 3 ms give the main thread time to enter Read.
            std::this_thread::sleep_for(std::chrono::microseconds(3000 + (trial * 7919) % 17000));
            // Stamped before the write, so the cost of the write itself is part of the latency.
            writtenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            writeAll(pty.Master(), "x", 1);
        });
        char byte;
        port.Read(&byte, 1, 2000);
        // Stamped before the join, which would otherwise add the device thread's ending to the
        // sample.
        const long long returnedNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        device.join();
        samples.push_back((returnedNs - writtenNs) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    // Picks a sample by rank without interpolating, and needs the sorted order. With 200 samples
    // the median is index 99 (0.5 * 199 = 99.5, cut down), the 90th percentile 179 and the 99th
    // 197.
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    add({"Read latency, median", "ms", at(0.5), "Read's poll interval", 10, "200 trials"});
    add({"Read latency, 90th percentile", "ms", at(0.9), "Read's poll interval", 10, ""});
    add({"Read latency, 99th percentile", "ms", at(0.99), "Read's poll interval", 10, ""});
}

// 3: open, idle ports.
void idleCost(int ports)
{
    // Declared before the ports so that it is destroyed after them: no master closes while its
    // port is still open.
    std::vector<std::unique_ptr<Pty>> ptys;
    std::vector<std::unique_ptr<CSerialPort>> open;
    for (int i = 0; i < ports; ++i)
    {
        ptys.emplace_back(new Pty);
        open.emplace_back(new CSerialPort(ptys.back()->Slave(), 115200, e8N1, false));
    }
    // Lets the threads' start-up pass before the first snapshot; otherwise it would count as idle
    // cost.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Usage before = usage(RUSAGE_SELF);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double seconds = secondsSince(start);
    const Usage after = usage(RUSAGE_SELF);
    // Share of one core for each port: 0.048 s of CPU over 3 s with 8 ports is 0.048 / 3 / 8 * 100
    // = 0.2 %.
    const double percentPerPort = (after.cpuSeconds - before.cpuSeconds) / seconds / ports * 100;
    const double wakeupsPerPort = (after.switches - before.switches) / seconds / ports;
    const std::string label = std::to_string(ports) + (ports == 1 ? " idle port" : " idle ports");
    add({"idle CPU, " + label, "% core/port", percentPerPort, "target", 0.2, ""});
    // The baseline is computed, not measured: a cycle of 10 ms + 100 us fits 1e6 / 10100 = 99
    // times into a second, and two switches each make about 198.
    add({"idle wake-ups, " + label, "/s/port", wakeupsPerPort, "10 ms wait + 100 us pause", 1e6 / 10100.0 * 2,
         "two context switches a cycle"});
}

// 4a: a steady 11,520 bytes a second, a 115200-baud line.
void steadyLine()
{
    Pty pty;
    CSerialPort port(pty.Slave(), 115200, e8N1, false);
    std::atomic<bool> done{false};
    std::size_t got = 0;
    std::thread reader([&] {
        char buffer[4096];
        while (!done)
            got += port.Read(buffer, sizeof buffer, 100);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A tenth of a second's worth: 115200 baud at 10 bits a byte (start, 8 data, stop) is 11520
    // bytes a second.
    const std::string chunk = pattern(1152);
    const Usage before = usage(RUSAGE_SELF);
    const auto start = Clock::now();
    for (int tick = 1; tick <= 40; ++tick)
    {
        writeAll(pty.Master(), chunk.data(), chunk.size());
        // Waits for a moment counted from the start, not for a fixed pause, so the time spent
        // writing does not add up and the 40 ticks last 4 s.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * tick));
    }
    const double seconds = secondsSince(start);
    // Taken before the reader is stopped, and includes this thread's own writes to the master.
    const double cpu = usage(RUSAGE_SELF).cpuSeconds - before.cpuSeconds;
    done = true;
    reader.join();
    // 40 * 1152 bytes are 0.04608 MB, so 0.04 s of CPU would read as 1 % of a core and 868 ms per
    // MB.
    const double megabytes = 40 * chunk.size() / 1e6;
    add({"CPU at 115200 baud (11,520 B/s)", "% core", cpu / seconds * 100, "target", 1.0,
         std::to_string(static_cast<int>(cpu / megabytes * 1e3)) + " ms CPU per MB"});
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
            // A second of silence ends the drain, so bytes that Write dropped leave got short of
            // total and clear the flag instead of hanging the join.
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
        CSerialPort port(pty.Slave(), 115200, e8N1, false);
        const auto start = Clock::now();
        std::thread device(drain, pty.Master(), data.size(), std::ref(same), std::cref(data));
        // Write takes a char*, so it gets a copy while the device thread compares against the
        // constant original.
        std::string copy = data;
        for (std::size_t at = 0; at < copy.size(); at += 1 << 16)
            port.Write(&copy[at], static_cast<unsigned int>(std::min<std::size_t>(1 << 16, copy.size() - at)));
        // The clock is read after the join, so the rate covers bytes that reached the device and
        // not just those queued.
        device.join();
        library = data.size() / secondsSince(start);
    }
    {
        Pty pty;
        int fd = pty.OpenRawSlave();
        const auto start = Clock::now();
        std::thread device(drain, pty.Master(), data.size(), std::ref(same), std::cref(data));
        writeAll(fd, data.data(), data.size());
        device.join();
        plain = data.size() / secondsSince(start);
        close(fd);
    }
    // Both runs share the flag, which is read once both device threads have been joined.
    if (!same)
        throw std::runtime_error("write: the device did not get every byte in order");
    add({"write throughput", "MB/s", library / 1e6, "plain poll+write on the slave", plain / 1e6,
         "8 MiB in 64 KiB calls; ratio " + std::to_string(library / plain).substr(0, 5)});
}

std::string processor()
{
    FILE* info = std::fopen("/proc/cpuinfo", "r");
    char line[512];
    std::string model = "unknown processor";
    while (info != nullptr && std::fgets(line, sizeof line, info) != nullptr)
        if (std::strncmp(line, "model name", 10) == 0)
        {
            // The line has the form "model name : text"; the text begins two characters after the
            // colon. The first processor's entry is enough, and without one the fallback name
            // stays.
            model = std::strchr(line, ':') + 2;
            model.erase(model.find_last_not_of("\n ") + 1);
            break;
        }
    if (info != nullptr)
        std::fclose(info);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

void printTable()
{
    std::printf("cserialport benchmark on %s\n\n", processor().c_str());
    std::printf("%-38s %12s  %-12s %-32s %10s  %s\n", "figure", "value", "unit", "beside", "", "note");
    for (const Figure& f : g_figures)
    {
        // Stays empty for a negative baseline, so the column is blank but keeps its width.
        char baseline[32] = "";
        if (f.baseline >= 0)
            std::snprintf(baseline, sizeof baseline, "%.3f", f.baseline);
        std::printf("%-38s %12.3f  %-12s %-32s %10s  %s\n", f.name.c_str(), f.value, f.unit.c_str(),
                    f.baselineName.c_str(), baseline, f.note.c_str());
    }
}

void printJson()
{
    std::printf("{\n  \"processor\": \"%s\",\n  \"figures\": [\n", processor().c_str());
    for (std::size_t i = 0; i < g_figures.size(); ++i)
    {
        const Figure& f = g_figures[i];
        // Strings go out unescaped, so names, units and notes must hold no quote or backslash. A
        // missing baseline becomes null, and the last entry gets no comma.
        std::printf("    {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"baseline_name\": \"%s\", "
                    "\"baseline\": %s, \"note\": \"%s\"}%s\n",
                    f.name.c_str(), f.value, f.unit.c_str(), f.baselineName.c_str(),
                    f.baseline >= 0 ? std::to_string(f.baseline).c_str() : "null", f.note.c_str(),
                    i + 1 < g_figures.size() ? "," : "");
    }
    std::printf("  ]\n}\n");
}

// The library's lines are not wanted here.
class CQuietLogger : public Kest::Logger
{
public:
    CQuietLogger() : Kest::Logger("bench") {}
    void Log(int, const char*, ...) override {}
};

} // namespace

int main(int argc, char** argv)
{
    const bool json = argc > 1 && std::strcmp(argv[1], "--json") == 0;
    if (argc > 1 && !json)
    {
        std::fprintf(stderr, "usage: cserialport_bench [--json]\n");
        return 2;
    }
    // Set before the first port is constructed, so the library's lines never mix with the progress
    // output.
    Kest::LoggerWrapper::m_pLogger = new CQuietLogger;
    try
    {
        receiveThroughput();
        readLatency();
        for (int ports : {1, 8, 32})
            idleCost(ports);
        steadyLine();
        writeThroughput();
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "cserialport_bench: %s\n", error.what());
        return 1;
    }
    // Reached only when every measurement succeeded; a failure leaves stdout empty and returns 1.
    json ? printJson() : printTable();
    return 0;
}
