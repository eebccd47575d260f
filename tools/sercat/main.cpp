// sercat: copies standard input to a serial port and what the port receives to
// standard output, through CSerialPort alone.
#include "Options.h"
#include "Terminal.h"

#include "cserialport/SerialPort.h"
#include "kest/Logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef SERCAT_VERSION
#define SERCAT_VERSION "unknown"
#endif

namespace
{

using namespace sercat;
using Clock = std::chrono::steady_clock;

const char kSpeeds[] = "300 1200 2400 4800 9600 19200 38400 57600 115200";
const unsigned char kEndOfSession = 0x1d; // Ctrl-]

// Receives the library's lines: shows them with -v, and keeps the last failure for
// the error messages.
class CToolLogger : public Kest::Logger
{
public:
    explicit CToolLogger(bool verbose) : Kest::Logger("sercat"), m_bVerbose(verbose) {}

    void Log(int level, const char* format, ...) override
    {
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (level <= 1)
            m_lastFailure = text;
        if (m_bVerbose)
            std::fprintf(stderr, "sercat: [%d] %s\n", level, text);
    }

    std::string LastFailure()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastFailure;
    }

private:
    bool m_bVerbose;
    std::mutex m_mutex;
    std::string m_lastFailure;
};

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Received bytes to standard output, as they are or as a hex dump with offsets.
class COutput
{
public:
    explicit COutput(bool hex) : m_bHex(hex) {}

    bool Put(const char* data, std::size_t size)
    {
        if (!m_bHex)
            return writeAll(STDOUT_FILENO, data, size);
        for (std::size_t i = 0; i < size; ++i)
        {
            m_line[m_used++] = static_cast<unsigned char>(data[i]);
            if (m_used == sizeof m_line && !flushLine())
                return false;
        }
        return true;
    }

    bool Finish() { return !m_bHex || m_used == 0 || flushLine(); }

private:
    bool flushLine()
    {
        char text[128];
        int at = std::snprintf(text, sizeof text, "%08lx ", m_offset);
        for (std::size_t i = 0; i < sizeof m_line; ++i)
        {
            if (i == 8)
                text[at++] = ' ';
            if (i < m_used)
                at += std::snprintf(text + at, sizeof text - at, " %02x", m_line[i]);
            else
                at += std::snprintf(text + at, sizeof text - at, "   ");
        }
        at += std::snprintf(text + at, sizeof text - at, "  |");
        for (std::size_t i = 0; i < m_used; ++i)
            text[at++] = (m_line[i] >= 0x20 && m_line[i] < 0x7f) ? static_cast<char>(m_line[i]) : '.';
        at += std::snprintf(text + at, sizeof text - at, "|\n");
        m_offset += m_used;
        m_used = 0;
        return writeAll(STDOUT_FILENO, text, static_cast<std::size_t>(at));
    }

    bool m_bHex;
    unsigned char m_line[16] = {};
    std::size_t m_used = 0;
    unsigned long m_offset = 0;
};

// A pseudo-terminal whose master echoes back everything, for --loopback.
class CLoopback
{
public:
    bool Start()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return false;
        char name[128];
        if (ptsname_r(m_master, name, sizeof name) != 0)
            return false;
        m_device = name;
        return true;
    }
    // Starts the echo once the port has the line in raw mode.
    void Echo()
    {
        m_peer = std::thread([this] {
            char chunk[4096];
            while (!m_bStop)
            {
                struct pollfd wait = {m_master, POLLIN, 0};
                if (::poll(&wait, 1, 20) <= 0)
                    continue;
                ssize_t n = ::read(m_master, chunk, sizeof chunk);
                if (n > 0)
                    writeAll(m_master, chunk, static_cast<std::size_t>(n));
            }
        });
    }
    void Stop()
    {
        m_bStop = true;
        if (m_peer.joinable())
            m_peer.join();
    }
    ~CLoopback()
    {
        Stop();
        if (m_master >= 0)
            ::close(m_master);
    }
    const std::string& Device() const { return m_device; }

private:
    int m_master = -1;
    std::string m_device;
    std::thread m_peer;
    std::atomic<bool> m_bStop{false};
};

std::string devicePath(const std::string& name)
{
    return name.size() > 5 && name.compare(0, 5, "/dev/") == 0 ? name : "/dev/" + name;
}

// Why a device could not be opened, as far as the file system tells.
std::string openFailureReason(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return std::strerror(errno);
    return "the device refused to open";
}

int reportOpenFailure(const COptions& options, const std::string& device, CToolLogger& logger)
{
    const std::string line = logger.LastFailure();
    if (line.find(" bad baud ") != std::string::npos)
    {
        std::fprintf(stderr, "sercat: speed %u is not supported; use one of %s\n", options.baud, kSpeeds);
        return eExitBadSpeed;
    }
    const std::string path = devicePath(device);
    std::string reason = line.find("failed twice") != std::string::npos ? openFailureReason(path) : "";
    std::fprintf(stderr, "sercat: cannot open %s%s%s%s%s\n", path.c_str(), reason.empty() ? "" : " (", reason.c_str(),
                 reason.empty() ? "" : ")", line.empty() ? "" : (": " + line).c_str());
    return eExitCannotOpen;
}

int printStatus(CSerialPort& port)
{
    std::printf("CTS: %s\nRI: %s\ninput pending: %s\n", port.IsBusy() ? "on" : "off", port.IsRngSet() ? "on" : "off",
                port.IsReadEmpty() ? "no" : "yes");
    return std::fflush(stdout) == 0 ? eExitOk : eExitFailure;
}

// The session: a reader thread moves received bytes to standard output, the caller's
// thread moves standard input to the port.
int runSession(CSerialPort& port, const COptions& options, bool interactive)
{
    COutput output(options.hex);
    std::atomic<bool> stopReading{false}, gone{false}, outputFailed{false};
    // When bytes last came, in ms of the session. A lock rather than a 64-bit atomic,
    // which 32-bit MIPS has no instructions for.
    std::mutex arrivalMutex;
    long long lastArrivalMs = 0;
    const auto start = Clock::now();
    auto nowMs = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };

    std::thread reader([&] {
        char buffer[4096];
        while (!stopReading)
        {
            try
            {
                unsigned int n = port.Read(buffer, sizeof buffer, 20);
                if (n > 0)
                {
                    std::lock_guard<std::mutex> lock(arrivalMutex);
                    lastArrivalMs = nowMs();
                    if (!output.Put(buffer, n))
                    {
                        outputFailed = true;
                        return;
                    }
                }
            }
            catch (const std::string&)
            {
                gone = true; // everything received before has been handed out by now
                return;
            }
        }
    });

    bool inputFailed = false;
    char chunk[4096];
    for (;;)
    {
        if (gone || outputFailed)
            break;
        struct pollfd wait = {STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&wait, 1, 50);
        if (ready < 0 && errno != EINTR)
        {
            inputFailed = true;
            break;
        }
        if (ready <= 0)
            continue;
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
        {
            inputFailed = true;
            break;
        }
        if (n == 0)
            break; // end of input
        std::size_t size = static_cast<std::size_t>(n);
        bool end = false;
        if (interactive)
        {
            if (void* mark = std::memchr(chunk, kEndOfSession, size))
            {
                size = static_cast<std::size_t>(static_cast<char*>(mark) - chunk);
                end = true;
            }
        }
        if (size > 0)
            port.Write(chunk, static_cast<unsigned int>(size));
        if (end)
            break;
    }

    if (!interactive && !inputFailed)
    {
        // Input has ended: wait until nothing has arrived for the idle time.
        const long long ended = nowMs();
        while (!gone && !outputFailed)
        {
            long long quietSince = ended;
            {
                std::lock_guard<std::mutex> lock(arrivalMutex);
                quietSince = std::max(quietSince, lastArrivalMs);
            }
            if (nowMs() - quietSince >= options.idleMs)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stopReading = true;
    reader.join();
    if (!output.Finish())
        outputFailed = true;

    if (gone)
    {
        std::fprintf(stderr, "sercat: %s went away\n", options.device.c_str());
        return eExitPortGone;
    }
    if (outputFailed || inputFailed)
    {
        std::fprintf(stderr, "sercat: %s failed: %s\n", outputFailed ? "standard output" : "standard input",
                     std::strerror(errno));
        return eExitFailure;
    }
    return eExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    COptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "sercat: %s\n%s", error.c_str(), Usage());
        return eExitUsage;
    }
    if (options.help)
    {
        std::fputs(Usage(), stdout);
        return eExitOk;
    }
    if (options.version)
    {
        std::printf("sercat %s (cserialport)\n", SERCAT_VERSION);
        return eExitOk;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto* logger = new CToolLogger(options.verbose); // the process-wide logger; never freed
    Kest::LoggerWrapper::m_pLogger = logger;

    CLoopback loopback;
    if (options.loopback)
    {
        if (!loopback.Start())
        {
            std::fprintf(stderr, "sercat: no pseudo-terminal for --loopback: %s\n", std::strerror(errno));
            return eExitFailure;
        }
        options.device = loopback.Device();
    }

    int status = eExitOk;
    {
        CSerialPort port(options.device, options.baud, options.parity, options.rtscts);
        if (!port.m_bOpen)
            return reportOpenFailure(options, options.device, *logger);
        if (options.loopback)
            loopback.Echo();
        if (options.status)
            status = printStatus(port);
        else
        {
            const bool interactive = ::isatty(STDIN_FILENO) == 1;
            CRawTerminal terminal;
            if (interactive)
            {
                terminal.Enter(STDIN_FILENO);
                std::fprintf(stderr, "sercat: connected to %s; Ctrl-] ends the session\r\n", options.device.c_str());
            }
            status = runSession(port, options, interactive);
        }
        if (status != eExitPortGone)
            port.Flush(); // unsent output would hold up the close
    }
    loopback.Stop();
    return status;
}
