// SPDX-License-Identifier: MIT
#include "Device.h"

#include "Lines.h"
#include "Views.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sercat
{

// Turns a device name into an open port, and supplies the tool's logger and a pseudo-terminal that
// echoes what it is sent. OpenPort carries the main path: it maps the name with DevicePath, has
// the library open it, takes the lock, sets a speed beyond the library's table through SetSpeed
// and then the modem lines. A failure on the way, except at the lines, ends it with a message and
// an exit status. CLoopback is used as Start, Echo, Stop, with a flag that ends its thread.
void CToolLogger::Log(int level, const char* format, ...)
{
    // Each call formats into its own buffer before taking the lock, so the mutex covers just the
    // shared text and the output. Longer messages are cut to 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept whether or not the tool is verbose, so LastFailure can give the reason afterwards; a
    // newer failure replaces the older.
    if (level <= 1)
        m_sLastFailure = text;
    if (m_bVerbose)
        std::fprintf(stderr, "sercat: [%d] %s\n", level, text);
}

std::string CToolLogger::LastFailure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sLastFailure;
}

// The slave can be opened only after grantpt and unlockpt, so its name is published last. After a
// failure the master stays in m_iMaster for the destructor to close.
bool CLoopback::Start()
{
    m_iMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_iMaster < 0 || grantpt(m_iMaster) != 0 || unlockpt(m_iMaster) != 0)
        return false;
    char name[128];
    if (ptsname_r(m_iMaster, name, sizeof name) != 0)
        return false;
    m_sDevice = name;
    return true;
}

void CLoopback::Echo()
{
    m_peer = std::thread([this] {
        char chunk[4096];
        while (!m_bStop)
        {
            // The timeout bounds how long Stop waits for an idle thread: the flag is looked at
            // again after 20 ms at the latest.
            struct pollfd wait = {m_iMaster, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            ssize_t n = ::read(m_iMaster, chunk, sizeof chunk);
            if (n > 0)
                WriteAll(m_iMaster, chunk, static_cast<std::size_t>(n));
        }
    });
}

// Can be called again, or without Echo having run: a thread that is not joinable is left alone.
void CLoopback::Stop()
{
    m_bStop = true;
    if (m_peer.joinable())
        m_peer.join();
}

CLoopback::~CLoopback()
{
    // The thread must have ended before the descriptor is closed, or it could go on to use a
    // number that by then belongs to another file.
    Stop();
    if (m_iMaster >= 0)
        ::close(m_iMaster);
}

std::string DevicePath(const std::string& name)
{
    if (name.size() > 5 && name.compare(0, 5, "/dev/") == 0)
        return name;
    // "ttyUSB0" becomes "/dev/ttyUSB0" and "/tmp/tty" becomes "/dev/../tmp/tty", which leads back
    // to /tmp/tty.
    return name[0] == '/' ? "/dev/.." + name : "/dev/" + name;
}

// The name for messages, without the "/dev/.." detour that DevicePath adds.
std::string ShownPath(const std::string& name)
{
    return name[0] == '/' ? name : "/dev/" + name;
}

bool DeviceIsThere(const std::string& name)
{
    struct stat info;
    // stat follows symbolic links, so a link to a character device counts, while a dangling one
    // does not.
    return ::stat(DevicePath(name).c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

void WaitForDevice(const std::string& name)
{
    // A device already there is taken at once, without the message or the settling pause at the
    // end.
    if (DeviceIsThere(name))
        return;
    std::fprintf(stderr, "sercat: waiting for %s\n", ShownPath(name).c_str());
    while (!DeviceIsThere(name))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Its node comes before its driver is done with it (and udev with its rights).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

namespace
{

// Why the device did not open, from a look of our own at the path.
std::string openFailureReason(const std::string& path)
{
    // The checks go from the general to the particular, so the first that fails names the cause.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISCHR(info.st_mode))
        return "not a character device";
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    // A terminal that opens here was still refused in the library's own attempt, so no more exact
    // reason is known.
    return terminal ? "the device refused to open" : "not a terminal";
}

} // namespace

namespace
{

// The kernel's constants beyond the library's table.
const struct
{
    unsigned int baud;
    speed_t constant;
} kSpeedConstants[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};

} // namespace

bool SpeedIsNear(unsigned int asked, unsigned long set, std::string& reason)
{
    // A UART that cannot come near the speed falls back to another (8250: 9600); a 2 %
    // error is what the receiving side still reads correctly.
    const unsigned long error = set > asked ? set - asked : asked - set;
    // Error times 50 against the speed is the 2 % test in whole numbers: for 115200 asked, up to
    // 2304 off passes, while 9600 is 105600 off and fails.
    if (error * 50 <= asked)
        return true;
    reason = "the driver set " + std::to_string(set);
    return false;
}

bool SetSpeed(int fd, unsigned int baud, std::string& reason)
{
    for (const auto& known : kSpeedConstants)
    {
        if (known.baud != baud)
            continue;
        struct termios settings;
        // tcsetattr succeeds if it could make even one of the changes, so the settings are read
        // back to learn the speed really in force.
        if (tcgetattr(fd, &settings) != 0 || cfsetispeed(&settings, known.constant) != 0 ||
            cfsetospeed(&settings, known.constant) != 0 || tcsetattr(fd, TCSANOW, &settings) != 0 ||
            tcgetattr(fd, &settings) != 0)
        {
            reason = std::strerror(errno);
            return false;
        }
        // The answer is a kernel constant, not bits/s, so the table is searched the other way
        // round before the two speeds can be compared.
        const speed_t set = cfgetospeed(&settings);
        for (const auto& other : kSpeedConstants)
            if (other.constant == set)
                return SpeedIsNear(baud, other.baud, reason);
        reason = "the driver set another speed";
        return false;
    }
    // No constant for this speed, as with 250000: it goes to the kernel as a plain number.
    return SetOtherSpeed(fd, baud, reason);
}

std::unique_ptr<CSerialPort> OpenPort(const COptions& options, const char* newline, int& status)
{
    // A speed beyond the table is set once the library has opened the device at its own.
    const unsigned int tableSpeed = IsTableSpeed(options.baud) ? options.baud : 115200;
    std::unique_ptr<CSerialPort> port(
        new CSerialPort(DevicePath(options.device), tableSpeed, options.parity, options.rtscts));
    const std::string path = ShownPath(options.device);
    if (!port->m_bOpen)
    {
        // The reason is looked up on the path the library was given, while the message shows the
        // user's form of it.
        std::fprintf(stderr, "sercat: cannot open %s: %s%s", path.c_str(),
                     openFailureReason(DevicePath(options.device)).c_str(), newline);
        status = eExitCannotOpen;
        return nullptr;
    }
    // Like picocom and tio: one program on a port at a time, or its input is split.
    if (options.lock && ::flock(port->m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        // LOCK_NB makes flock fail at once instead of waiting for the holder. Other flock errors
        // do not stop the opening.
        std::fprintf(stderr, "sercat: %s is in use by another program%s", path.c_str(), newline);
        status = eExitCannotOpen;
        return nullptr;
    }
    std::string reason;
    // A table speed was already handed to the library's constructor, so just the others need this
    // second step.
    if (!IsTableSpeed(options.baud) && !SetSpeed(port->m_fd, options.baud, reason))
    {
        std::fprintf(stderr, "sercat: speed %u is not supported by %s: %s%s", options.baud, path.c_str(),
                     reason.c_str(), newline);
        status = eExitBadSpeed;
        return nullptr;
    }
    for (int line : {TIOCM_DTR, TIOCM_RTS})
    {
        // A line left at eLineKeep is not touched. One that cannot be set brings a warning only,
        // and the port is still returned.
        const eLineSetting setting = line == TIOCM_DTR ? options.dtr : options.rts;
        if (setting != eLineKeep && !SetLine(port->m_fd, line, setting == eLineOn))
            std::fprintf(stderr, "sercat: warning: cannot set %s: %s%s", line == TIOCM_DTR ? "DTR" : "RTS",
                         std::strerror(errno), newline);
    }
    status = eExitOk;
    return port;
}

} // namespace sercat
