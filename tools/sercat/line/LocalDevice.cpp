// SPDX-License-Identifier: MIT
#include "line/LocalDevice.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "line/LineSettings.h"
#include "line/ModemLines.h"
#include "line/Speed.h"
#include "serial/DevicePath.h"
#include "serial/Speeds.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sercat
{

std::string DevicePath(const std::string& name)
{
    std::string path = name;
    if (name.find('/') != std::string::npos && name[0] != '/')
    {
        char* here = ::getcwd(nullptr, 0);
        if (here != nullptr)
            path = std::string(here) + "/" + name;
        std::free(here);
    }
    if (!path.empty() && path[0] == '/' && !cserialport::IsUnderDev(path))
        return "/dev/.." + path;
    return cserialport::DevicePath(path);
}

bool DeviceIsThere(const std::string& name)
{
    struct stat info = {};
    return ::stat(DevicePath(name).c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

void WaitForDevice(const std::string& name)
{
    if (DeviceIsThere(name))
        return;
    CConsole::Get().Note("waiting for " + name);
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
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISCHR(info.st_mode))
        return "not a character device";
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal ? "the device refused to open" : "not a terminal";
}

// A bare name is one in /dev; when only the working directory has it, the message says
// which was tried and how to name the other (every peer takes the name from here).
std::string hereInstead(const std::string& name)
{
    struct stat info = {};
    if (name.find('/') != std::string::npos || ::stat(DevicePath(name).c_str(), &info) == 0 ||
        ::stat(name.c_str(), &info) != 0)
        return "";
    return " (" + DevicePath(name) + " tried: a name without a slash is one in /dev; ./" + name +
           " opens the one here)";
}

} // namespace

std::unique_ptr<CLocalDevice> OpenLocal(const CPortSetup& setup, int& status)
{
    // A speed beyond the table is set once the library has opened the device at its own.
    const unsigned int tableSpeed = cserialport::IsPortSpeed(setup.baud) ? setup.baud : 115200;
    std::unique_ptr<CSerialPort> port(
        new CSerialPort(DevicePath(setup.device), tableSpeed, LibraryParity(setup.framing), setup.flow == eFlowRtsCts));
    const std::string& path = setup.device; // messages name it as it was typed
    if (!port->m_bOpen)
    {
        CConsole::Get().Say("cannot open " + path + ": " + openFailureReason(DevicePath(setup.device)) +
                            hereInstead(setup.device));
        status = eExitCannotOpen;
        return nullptr;
    }
    // Like picocom and tio: one program on a port at a time, or its input is split.
    if (setup.lock && ::flock(port->m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        CConsole::Get().Say(path + " is in use by another program");
        status = eExitCannotOpen;
        return nullptr;
    }
    std::string reason;
    if (!cserialport::IsPortSpeed(setup.baud) && !SetSpeed(port->m_fd, setup.baud, reason))
    {
        CConsole::Get().Say("speed " + std::to_string(setup.baud) + " is not supported by " + path + ": " + reason);
        status = eExitBadSpeed;
        return nullptr;
    }
    // What the constructor does not set (7 data bits, 2 stop bits, mark or space, XON/XOFF).
    const CFraming usual{8, setup.framing.parity == 'E' || setup.framing.parity == 'O' ? setup.framing.parity : 'N', 1};
    // As the library, a port whose driver refuses its settings is used: said once.
    if ((setup.framing != usual || setup.flow == eFlowXonXoff) &&
        !SetLineSettings(port->m_fd, setup.framing, setup.flow, reason))
        CConsole::Get().Say("warning: " + path + ": " + FramingName(setup.framing) + " with flow control " +
                            FlowName(setup.flow) + " asked for, " + reason + "; " + DescribeSettings(port->m_fd));
    for (int line : {TIOCM_DTR, TIOCM_RTS})
    {
        const eLineSetting setting = line == TIOCM_DTR ? setup.dtr : setup.rts;
        if (setting != eLineKeep && !SetLine(port->m_fd, line, setting == eLineOn))
            CConsole::Get().Say(std::string("warning: cannot set ") + (line == TIOCM_DTR ? "DTR" : "RTS") + ": " +
                                std::strerror(errno));
    }
    status = eExitOk;
    return std::unique_ptr<CLocalDevice>(new CLocalDevice(std::move(port)));
}

void CLocalDevice::Write(const char* data, unsigned int size)
{
    std::vector<char> copy(data, data + size); // Write takes char*
    m_port->Write(copy.data(), size);
}

unsigned int CLocalDevice::Read(char* data, unsigned int size, int timeoutMs)
{
    return m_port->Read(data, size, timeoutMs);
}

// The driver's output queue, in bytes; 0 when it cannot tell (a pseudo-terminal, whose
// output is the peer's input the moment it is written).
std::size_t CLocalDevice::OutputQueued() const
{
    int queued = 0;
    return ::ioctl(m_port->m_fd, TIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

bool CLocalDevice::SetSpeed(unsigned int baud, std::string& reason)
{
    return sercat::SetSpeed(m_port->m_fd, baud, reason);
}

unsigned long CLocalDevice::SpeedNow() const
{
    return ReadSpeed(m_port->m_fd);
}

bool CLocalDevice::SetSettings(const CFraming& framing, eFlow flow, std::string& reason)
{
    return SetLineSettings(m_port->m_fd, framing, flow, reason);
}

bool CLocalDevice::SettingsNow(CFraming& framing, eFlow& flow) const
{
    return ReadLineSettings(m_port->m_fd, framing, flow);
}

std::string CLocalDevice::Described() const
{
    return DescribeSettings(m_port->m_fd);
}

std::string CLocalDevice::LinesDescribed(const char* newline) const
{
    return DescribeLines(*m_port, newline);
}

std::string CLocalDevice::SendBreak()
{
    return SendLineBreak(m_port->m_fd);
}

std::string CLocalDevice::PulseDtr()
{
    return sercat::PulseDtr(m_port->m_fd);
}

std::string CLocalDevice::Toggle(int line)
{
    return ToggleLine(m_port->m_fd, line);
}

bool CLocalDevice::SetModemLine(int line, bool on)
{
    return SetLine(m_port->m_fd, line, on);
}

CDevice::eBreak CLocalDevice::HoldBreak(bool on)
{
    if (::ioctl(m_port->m_fd, on ? TIOCSBRK : TIOCCBRK) == 0)
        return eBreakDone;
    if (on && ::tcsendbreak(m_port->m_fd, 0) == 0)
        return eBreakOnce; // it cannot be held here (qemu-user): one of the driver's length went out
    return eBreakRefused;
}

bool CLocalDevice::ModemBits(int& bits) const
{
    bits = 0;
    return ::ioctl(m_port->m_fd, TIOCMGET, &bits) == 0;
}

void CLocalDevice::Purge(bool received, bool sent)
{
    if (received || sent)
        ::tcflush(m_port->m_fd, received && sent ? TCIOFLUSH : received ? TCIFLUSH : TCOFLUSH);
}

} // namespace sercat
