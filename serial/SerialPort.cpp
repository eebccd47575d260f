// SPDX-License-Identifier: MIT
// Opening and closing a port: the device path, the line settings and the receive
// thread's start and stop.
#include "cserialport/SerialPort.h"

#include "DevicePath.h"
#include "OutputQueue.h"
#include "SerialPortPrivate.h"
#include "Speeds.h"
#include "Timing.h"
#include "logging/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using cserialport::eLogFailure;
using cserialport::eLogProgress;
using cserialport::GetLogger;

using cserialport::DevicePath;
using cserialport::kDevPrefixLength;

// Non-blocking, never the caller's controlling terminal, and not inherited by the
// programs the process starts (the peer would see no hang-up, DTR would stay raised).
const int kOpenFlags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Runs a fixed shell command. Its status is not looked at: a node that could not be
// made shows as the second opening failing, which is logged.
void runFixedCommand(const char* command)
{
    const int status = ::system(command); // NOLINT(cert-env33-c): a fixed text
    static_cast<void>(status);
}

// The two on-board ports whose nodes may be missing at boot. The commands are fixed
// texts: nothing a caller passes ever reaches the shell.
void createMissingNode(const std::string& path)
{
    const std::string node = path.substr(kDevPrefixLength);
    if (node == "ttyS5")
        runFixedCommand("mknod /dev/ttyS5 c 4 69");
    else if (node == "ttyS4")
        runFixedCommand("mknod /dev/ttyS4 c 4 68");
}

// The constant of a speed that a port opens at.
bool lookUpSpeed(unsigned int bitsPerSecond, speed_t& constant)
{
    const cserialport::CSpeed* speed = cserialport::FindSpeed(bitsPerSecond);
    if (speed == nullptr || !speed->m_bPortSpeed)
        return false;
    constant = speed->m_constant;
    return true;
}

// Raw 8-bit line from a blank record: the device's present settings are not kept.
struct termios lineSettings(eParityBitStop parity, bool flowControl)
{
    struct termios settings; // NOLINT(cppcoreguidelines-pro-type-member-init): zeroed whole just below
    std::memset(&settings, 0, sizeof settings);
    settings.c_iflag = IGNBRK | INPCK;
    settings.c_cflag = CLOCAL | CREAD | CS8;
    if (parity == e8E1)
        settings.c_cflag |= PARENB;
    else if (parity == e8O1)
        settings.c_cflag |= PARENB | PARODD;
    if (flowControl)
        settings.c_cflag |= CRTSCTS;
    return settings;
}

// Regular files, FIFOs and block devices open too, but are no serial port: writing to
// them would overwrite a file or a disk.
bool isCharacterDevice(int fd)
{
    struct stat64 status; // NOLINT(cppcoreguidelines-pro-type-member-init): filled by fstat64
    return ::fstat64(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

// Nor is a character device without terminal settings: raw flash (mtd0), /dev/mem, a
// watchdog, /dev/null. Only a driver that says it is no terminal (ENOTTY) is refused;
// a terminal that fails for another reason is still used, as one that refuses the line
// settings is.
bool isTerminal(int fd)
{
    struct termios settings; // NOLINT(cppcoreguidelines-pro-type-member-init): filled by tcgetattr
    return ::tcgetattr(fd, &settings) == 0 || errno != ENOTTY;
}

// Closes a device that opened but is refused.
void closeRefused(CSerialPort& port)
{
    ::close(port.m_fd);
    port.m_fd = -1;
    port.m_bOpen = false;
}

// Opens the device, sets its line and starts the receive thread: the constructor's
// steps after the private state exists. Every early return leaves a state that the
// destructor cleans up.
void openDevice(CSerialPort& port, const std::string& name, unsigned int speed, eParityBitStop parity, bool flowControl)
{
    void* const self = static_cast<void*>(&port);
    // The path handed to open64 would end at the first zero byte, so such a name could
    // reach another device than the one it spells (even the caller's own terminal).
    if (name.find('\0') != std::string::npos)
    {
        GetLogger()->Log(eLogFailure, "CSerialPort::CSerialPort open %s refused: the name holds a zero byte",
                         name.c_str());
        port.m_bOpen = false;
        return;
    }

    const std::string path = DevicePath(name);
    GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort open %s starting %p", path.c_str(), self);
    port.m_fd = ::open64(path.c_str(), kOpenFlags);
    if (port.m_fd < 0)
    {
        GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort open %s failed %p %d", path.c_str(), self, port.m_fd);
        createMissingNode(path);
        port.m_fd = ::open64(path.c_str(), kOpenFlags);
        if (port.m_fd < 0)
        {
            GetLogger()->Log(eLogFailure, "CSerialPort::CSerialPort open %s failed twice %p %d", path.c_str(), self,
                             port.m_fd);
            port.m_bOpen = false;
            return;
        }
    }
    if (!isCharacterDevice(port.m_fd))
    {
        GetLogger()->Log(eLogFailure, "CSerialPort::CSerialPort open %s refused: not a character device", path.c_str());
        closeRefused(port);
        return;
    }
    if (!isTerminal(port.m_fd))
    {
        GetLogger()->Log(eLogFailure, "CSerialPort::CSerialPort open %s refused: not a terminal", path.c_str());
        closeRefused(port);
        return;
    }

    struct termios settings = lineSettings(parity, flowControl);
    GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort open %s setting speed %d", path.c_str(),
                     static_cast<int>(speed));
    speed_t constant = B0;
    if (!lookUpSpeed(speed, constant))
    {
        GetLogger()->Log(eLogFailure, "CSerialPort::CSerialPort open %s bad baud %d", path.c_str(),
                         static_cast<int>(speed));
        port.m_bOpen = false;
        return;
    }
    cfsetispeed(&settings, constant);
    cfsetospeed(&settings, constant);

    GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort open %s tcsetattr", path.c_str());
    tcsetattr(port.m_fd, TCSANOW, &settings); // a device that refuses the settings is still used

    GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort open %s starting receive thread", path.c_str());
    if (port.m_pPrivate->receiveThread(true))
    {
        GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort open %s done", path.c_str());
        port.m_bOpen = true;
    }
    else
    {
        GetLogger()->Log(eLogFailure, "CSerialPort::CSerialPort open %s The receiving thread doesn't start",
                         path.c_str());
        port.m_bOpen = false;
    }
}

// What the destructor would undo, for a constructor that leaves by an exception (memory
// ran out building the path, or the logger threw): no thread, descriptor or private
// state outlives it. Nothing has been written, so there is nothing to drain.
void releaseOnFailure(CSerialPort& port)
{
    port.m_bOpen = false;
    port.m_pPrivate->receiveThread(false);
    if (port.m_fd >= 0)
        ::close(port.m_fd);
    port.m_fd = -1;
    delete port.m_pPrivate;
    port.m_pPrivate = nullptr;
}

// The destructor's look: no other call runs by then, so it takes no lock.
class CClosingLooker final : public cserialport::COutputLooker
{
public:
    CClosingLooker(int fd, const CSerialPort::Private& state) : m_iFd(fd), m_rState(state) {}

    cserialport::eOutputState Look(cserialport::COutputLook& look, std::int64_t boundUs) override
    {
        cserialport::LookAtOutputQueue(m_iFd, m_rState.m_iAccepted, m_rState.m_iDiscarded, look);
        return look.m_iQueued > 0 ? cserialport::eOutputQueued
                                  : cserialport::WaitForTransmitterAfter(m_iFd, look, boundUs);
    }

private:
    int m_iFd;
    const CSerialPort::Private& m_rState;
};

} // namespace

// The name is taken by value: that is the exported signature.
// cppcheck-suppress passedByValue
CSerialPort::CSerialPort(std::string name, unsigned int speed, eParityBitStop parity, bool flowControl) // NOLINT
    : m_fd(-1), m_bOpen(false), m_pPrivate(nullptr), m_bPortGone(false)
{
    GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort serio_open %s starting %p", name.c_str(),
                     static_cast<void*>(this));
    m_bPortGone = false;
    m_fd = -1;
    m_pPrivate = new (std::nothrow) Private(this);
    try
    {
        GetLogger()->Log(eLogProgress, "CSerialPort::CSerialPort serio_open %s d=%p", name.c_str(),
                         static_cast<void*>(m_pPrivate));
        if (m_pPrivate == nullptr)
        {
            m_bOpen = false;
            GetLogger()->Log(eLogFailure, "CSerialPort::CSerialPort Not enough memory!");
            return;
        }
        openDevice(*this, name, speed, parity, flowControl);
    }
    catch (...)
    {
        if (m_pPrivate != nullptr)
            releaseOnFailure(*this);
        throw;
    }
}

CSerialPort::~CSerialPort()
{
    using namespace cserialport;
    // A copy of the port in another process (a child after fork) owns nothing but its
    // descriptor: the receive thread, the locks and the output queue are the parent's,
    // and the private state is a copy of memory that a parent thread may have been
    // changing at the fork (a Read in the middle of emptying the buffer). That copy is
    // left as it is, unfreed, and only the descriptor is closed.
    if (m_pPrivate != nullptr && m_pPrivate->m_opener != ::getpid())
    {
        m_pPrivate->receiveThread(false);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_pPrivate = nullptr;
        return;
    }
    if (m_pPrivate != nullptr)
        m_pPrivate->receiveThread(false);
    if (m_fd >= 0)
    {
        // The receive thread has ended: nothing else uses the descriptor now. Output that a
        // held line keeps is given up after Drain's bound and what is queued discarded, so
        // that close does not wait on the driver's closing delay either.
        if (m_pPrivate != nullptr)
        {
            CClosingLooker looker(m_fd, *m_pPrivate);
            const std::int64_t left = WaitForOutputQueue(looker);
            if (left > 0)
            {
                LogOrDrop([left] {
                    GetLogger()->Log(eLogFailure, "CSerialPort::~CSerialPort gave up: %d bytes not sent",
                                     static_cast<int>(left));
                });
                tcflush(m_fd, TCOFLUSH);
            }
        }
        ::close(m_fd);
        m_fd = -1;
    }
    delete m_pPrivate;
    m_pPrivate = nullptr;
}
