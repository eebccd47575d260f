// SPDX-License-Identifier: MIT
#include "remote/RemoteDevice.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "io/WakePipe.h"
#include "share/ComPort.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace sercat
{
namespace remote
{

using namespace share;

namespace
{

using Clock = std::chrono::steady_clock;

// The longest a connection is waited for.
constexpr int kConnectMs = 5000;
// What the thread holds for the session before it stops reading the server (a slow
// screen: the server then waits, as a device waits for a reader), and for the server
// before it stops taking the session's output (a server that stalls).
constexpr std::size_t kMostForSession = 1024 * 1024;
constexpr std::size_t kMostForServer = 64 * 1024;
// The most one Write waits for room, as CSerialPort::Write waits within its window.
constexpr int kWriteWindowMs = 10000;
// A break's length and a DTR pulse's, as on a local port.
constexpr int kBreakMs = 250;
constexpr int kPulseMs = 250;

const char* const kRawLine = "socket:// carries the bytes alone";

std::string be32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::uint32_t fromBe32(const std::string& value)
{
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < 4 && i < value.size(); ++i)
        result = result << 8 | static_cast<unsigned char>(value[i]);
    return value.size() >= 4 ? result : 0;
}

std::uint8_t byteOf(const std::string& value)
{
    return value.empty() ? 0 : static_cast<std::uint8_t>(value[0]);
}

const char* lineName(int line)
{
    return line == TIOCM_DTR ? "DTR" : "RTS";
}

// A non-blocking TCP connection to the address, or -1 with the reason.
int connectTo(const CAddress& address, std::string& error)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    struct addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (looked != 0)
    {
        error = ::gai_strerror(looked);
        return -1;
    }
    int fd = -1;
    error = "no address";
    for (const struct addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next)
    {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
        {
            error = std::strerror(errno);
            continue;
        }
        int failed = 0;
        if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0)
        {
            failed = errno;
            struct pollfd wait = {fd, POLLOUT, 0};
            socklen_t size = sizeof failed;
            if (failed == EINPROGRESS)
                failed = ::poll(&wait, 1, kConnectMs) != 1                             ? ETIMEDOUT
                         : ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failed, &size) != 0 ? errno
                                                                                       : failed;
        }
        if (failed != 0)
        {
            error = std::strerror(failed);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        return -1;
    // Each key goes as it is typed; a server that vanishes without a word is noticed
    // within half a minute of silence.
    const int on = 1, idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    return fd;
}

std::size_t queuedOn(int fd, unsigned long request)
{
    int queued = 0;
    return ::ioctl(fd, request, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

} // namespace

std::unique_ptr<CRemoteDevice> CRemoteDevice::Open(const CPortSetup& setup, int& status, bool said)
{
    auto fail = [&](int exit, const std::string& text) {
        if (said)
            CConsole::Get().Say(text);
        status = exit;
        return nullptr;
    };
    CAddress address;
    std::string error;
    if (!ParseAddress(setup.device, address, error))
        return fail(eExitUsage, setup.device + ": " + error);
    const int socket = connectTo(address, error);
    if (socket < 0)
        return fail(eExitCannotOpen, "cannot open " + setup.device + ": " + error);
    std::unique_ptr<CRemoteDevice> device(new CRemoteDevice(setup.device, address, socket));
    if (!device->start(error) || !device->negotiate(error))
        return fail(eExitCannotOpen, "cannot open " + setup.device + ": " + error);
    device->setLine(setup);
    std::string why;
    {
        std::lock_guard<std::mutex> lock(device->m_mutex);
        device->m_bOpened = !device->m_bGone;
        why = device->m_sWhyGone;
    }
    if (!device->m_bOpened)
        return fail(eExitCannotOpen, "cannot open " + setup.device + ": " + why);
    status = eExitOk;
    return device;
}

CRemoteDevice::CRemoteDevice(const std::string& name, const CAddress& address, int socket)
    : m_sName(name), m_address(address), m_iSocket(socket)
{
}

CRemoteDevice::~CRemoteDevice()
{
    if (m_thread.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
            wakeLocked();
        }
        m_thread.join();
    }
    for (int fd : {m_iSocket, m_aOut[0], m_aOut[1], m_aIn[0], m_aIn[1], m_aWake[0], m_aWake[1]})
        if (fd >= 0)
            ::close(fd);
}

bool CRemoteDevice::start(std::string& error)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_aOut) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_aIn) != 0 ||
        ::pipe2(m_aWake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

bool CRemoteDevice::negotiate(std::string& error)
{
    if (raw())
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sToServer += m_protocol.Offer();
    sendLocked();
    const bool settled = m_changed.wait_for(lock, std::chrono::milliseconds(m_address.answerMs),
                                            [this] { return m_protocol.Agreed() || m_protocol.Refused() || m_bGone; });
    if (m_bGone)
        error = m_sWhyGone;
    else if (m_protocol.Refused())
        error = "the server refused RFC 2217's COM-PORT-OPTION (socket:// takes its bytes alone)";
    else if (!settled)
        error = "the server did not agree to RFC 2217 within " + std::to_string(m_address.answerMs / 1000) + " s";
    else
    {
        // Every modem line's change, told as it happens.
        m_sToServer += CRfc2217Client::Command(eComSetModemStateMask, std::string(1, '\xff'));
        sendLocked();
        return true;
    }
    return false;
}

void CRemoteDevice::setLine(const CPortSetup& setup)
{
    m_uBaud = setup.baud;
    m_framing = setup.framing;
    m_flow = setup.flow;
    if (raw())
        return; // the server's line is as the server has it
    std::string reason;
    if (!SetSpeed(setup.baud, reason) && !Gone())
        CConsole::Get().Say("warning: " + m_sName + ": speed " + std::to_string(setup.baud) + " asked for, " + reason);
    if (!SetSettings(setup.framing, setup.flow, reason) && !Gone())
        CConsole::Get().Say("warning: " + m_sName + ": " + FramingName(setup.framing) + " with flow control " +
                            FlowName(setup.flow) + " asked for, " + reason + "; " + Described());
    for (int line : {TIOCM_DTR, TIOCM_RTS})
    {
        const eLineSetting setting = line == TIOCM_DTR ? setup.dtr : setup.rts;
        if (setting != eLineKeep && !SetModemLine(line, setting == eLineOn) && !Gone())
            CConsole::Get().Say(std::string("warning: cannot set ") + lineName(line) + ": the server kept it " +
                                ((line == TIOCM_DTR ? m_bDtr : m_bRts) ? "on" : "off"));
    }
}

void CRemoteDevice::wakeLocked()
{
    WakeBy(m_aWake[1]);
}

void CRemoteDevice::sendLocked()
{
    while (!m_sToServer.empty() && !m_bGone)
    {
        const ssize_t sent = ::send(m_iSocket, m_sToServer.data(), m_sToServer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0)
        {
            wakeLocked(); // the thread waits for room, or finds the connection gone
            return;
        }
        m_sToServer.erase(0, static_cast<std::size_t>(sent));
    }
}

void CRemoteDevice::run()
{
    std::string toSession;
    std::string reply;
    std::string error;
    char buffer[64 * 1024];
    bool ended = false; // the session's ends are shut: it reads to the end, and its writes fail
    for (;;)
    {
        bool suspended = false, forServer = false, full = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStop)
                return;
            if (m_bDropReceived)
                toSession.clear();
            if (m_bDropSent)
                while (::read(m_aOut[1], buffer, sizeof buffer) > 0)
                {
                }
            m_bDropReceived = m_bDropSent = false;
            suspended = m_protocol.Suspended();
            forServer = !m_sToServer.empty();
            full = m_sToServer.size() >= kMostForServer;
        }
        const bool gone = m_bGone;
        if (gone && toSession.empty() && !ended)
        {
            ::shutdown(m_aIn[1], SHUT_WR);
            ::shutdown(m_aOut[1], SHUT_RDWR);
            ended = true;
        }
        struct pollfd waits[4] = {
            {gone ? -1 : m_iSocket,
             static_cast<short>((toSession.size() < kMostForSession ? POLLIN : 0) | (forServer ? POLLOUT : 0)), 0},
            {gone || suspended || full ? -1 : m_aOut[1], POLLIN, 0},
            {toSession.empty() || ended ? -1 : m_aIn[1], POLLOUT, 0},
            {m_aWake[0], POLLIN, 0}};
        if (::poll(waits, 4, -1) < 0)
            continue;
        if (waits[3].revents != 0)
            DrainPipe(m_aWake[0]);
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            const ssize_t n = ::recv(m_iSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            bool broken = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
            if (n > 0 && raw())
                toSession.append(buffer, static_cast<std::size_t>(n));
            else if (n > 0)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                reply.clear();
                broken = !m_protocol.Take(buffer, static_cast<std::size_t>(n), toSession, reply, error);
                m_sToServer += reply;
                sendLocked();
                m_changed.notify_all();
            }
            if (broken)
            {
                bool say = false;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (!error.empty())
                        m_sWhyGone = "the server broke the telnet protocol: " + error;
                    say = !error.empty() && m_bOpened;
                    m_bGone = true;
                    ::shutdown(m_iSocket, SHUT_RDWR);
                    m_changed.notify_all();
                }
                // Once open, the session says the port went away; this is why.
                if (say)
                    CConsole::Get().Say(m_sName + ": " + m_sWhyGone);
            }
        }
        if ((waits[0].revents & POLLOUT) != 0)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            sendLocked();
        }
        if ((waits[1].revents & (POLLIN | POLLHUP)) != 0)
        {
            const ssize_t n = ::read(m_aOut[1], buffer, sizeof buffer / 4);
            if (n > 0)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sToServer += raw() ? std::string(buffer, static_cast<std::size_t>(n))
                                     : EscapeIac(buffer, static_cast<std::size_t>(n));
                sendLocked();
            }
        }
        if ((waits[2].revents & POLLOUT) != 0)
        {
            const ssize_t n = ::send(m_aIn[1], toSession.data(), toSession.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                toSession.erase(0, static_cast<std::size_t>(n));
        }
    }
}

void CRemoteDevice::Write(const char* data, unsigned int size)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteWindowMs);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::send(m_aOut[0], data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
        {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return; // the connection is gone: the reader says so
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd wait = {m_aOut[0], POLLOUT, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) == 0)
            return; // the window ran out, as CSerialPort::Write's does
    }
}

unsigned int CRemoteDevice::Read(char* data, unsigned int size, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned int got = 0;
    while (got < size)
    {
        const ssize_t n = ::recv(m_aIn[0], data + got, size - got, MSG_DONTWAIT);
        if (n > 0)
        {
            got += static_cast<unsigned int>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
        {
            if (got > 0)
                return got;
            throw std::string(m_sName + " is gone");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd wait = {m_aIn[0], POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) == 0)
            break;
    }
    return got;
}

bool CRemoteDevice::IsReadEmpty()
{
    struct pollfd look = {m_aIn[0], POLLIN, 0};
    return ::poll(&look, 1, 0) != 1;
}

std::size_t CRemoteDevice::OutputQueued() const
{
    std::size_t held = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held = m_sToServer.size();
    }
    // What the thread has not read yet, what it holds, and what the server has not had.
    return queuedOn(m_aOut[1], FIONREAD) + held + (m_bGone ? 0 : queuedOn(m_iSocket, TIOCOUTQ));
}

void CRemoteDevice::Flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sToServer.clear();
    m_bDropSent = true;
    wakeLocked();
}

bool CRemoteDevice::command(unsigned int code, const std::string& value, const char* what, std::string* answer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bGone)
        return false;
    const unsigned int kind = code * 16 + (code == eComSetControl ? ControlQuery(byteOf(value)) : 0);
    const unsigned long before = m_protocol.Answers(code);
    m_sToServer += CRfc2217Client::Command(code, value);
    sendLocked();
    if (m_aUnanswered[kind] || (code == eComSetControl && !m_address.waitForControl))
        return false;
    const bool answered = m_changed.wait_for(lock, std::chrono::milliseconds(m_address.answerMs),
                                             [&] { return m_protocol.Answers(code) > before || m_bGone; });
    if (answered && !m_bGone)
    {
        if (answer != nullptr)
            *answer = m_protocol.Answer(code);
        return true;
    }
    if (m_bGone)
        return false;
    m_aUnanswered[kind] = true;
    lock.unlock();
    CConsole::Get().Say("warning: " + m_sName + ": the server did not answer " + what + " within " +
                        std::to_string(m_address.answerMs / 1000) + " s; taken as set, and not waited for again");
    return false;
}

bool CRemoteDevice::SetSpeed(unsigned int baud, std::string& reason)
{
    if (raw())
    {
        reason = kRawLine;
        return false;
    }
    std::string answer;
    if (!command(eComSetBaudRate, be32(baud), "the speed", &answer))
    {
        if (Gone())
        {
            reason = "the connection is gone";
            return false;
        }
        m_uBaud = baud; // as asked: the server did not say
        return true;
    }
    const std::uint32_t set = fromBe32(answer);
    m_uBaud = set != 0 ? set : baud;
    if (m_uBaud == baud)
        return true;
    reason = "the server set " + std::to_string(m_uBaud);
    return false;
}

unsigned long CRemoteDevice::SpeedNow() const
{
    return raw() ? 0 : m_uBaud;
}

bool CRemoteDevice::SetSettings(const CFraming& framing, eFlow flow, std::string& reason)
{
    if (raw())
    {
        reason = kRawLine;
        return false;
    }
    CFraming set = framing;
    eFlow setFlow = flow;
    std::string answer;
    if (command(eComSetDataSize, std::string(1, static_cast<char>(framing.dataBits)), "the data size", &answer) &&
        byteOf(answer) >= 5 && byteOf(answer) <= 8)
        set.dataBits = byteOf(answer);
    const auto parity = static_cast<char>(std::strchr(kComParityLetters, framing.parity) - kComParityLetters + 1);
    if (command(eComSetParity, std::string(1, parity), "the parity", &answer) && byteOf(answer) >= 1 &&
        byteOf(answer) <= 5)
        set.parity = kComParityLetters[byteOf(answer) - 1];
    if (command(eComSetStopSize, std::string(1, static_cast<char>(framing.stopBits)), "the stop size", &answer) &&
        (byteOf(answer) == 1 || byteOf(answer) == 2))
        set.stopBits = byteOf(answer);
    const std::uint8_t flowCode = flow == eFlowRtsCts    ? eControlFlowRtsCts
                                  : flow == eFlowXonXoff ? eControlFlowXonXoff
                                                         : eControlFlowNone;
    if (command(eComSetControl, std::string(1, static_cast<char>(flowCode)), "the flow control", &answer))
        setFlow = byteOf(answer) == eControlFlowRtsCts    ? eFlowRtsCts
                  : byteOf(answer) == eControlFlowXonXoff ? eFlowXonXoff
                  : byteOf(answer) == eControlFlowNone    ? eFlowNone
                                                          : flow;
    if (Gone())
    {
        reason = "the connection is gone";
        return false;
    }
    m_framing = set;
    m_flow = setFlow;
    if (set == framing && setFlow == flow)
        return true;
    reason = "the server kept settings of its own";
    return false;
}

bool CRemoteDevice::SettingsNow(CFraming& framing, eFlow& flow) const
{
    if (raw())
        return false;
    framing = m_framing;
    flow = m_flow;
    return true;
}

std::string CRemoteDevice::Described() const
{
    if (raw())
        return std::string("settings: the server's own (") + kRawLine + ")";
    return "settings: " + std::to_string(m_uBaud) + " " + FramingName(m_framing) + ", flow control " + FlowName(m_flow);
}

std::string CRemoteDevice::LinesDescribed(const char* newline) const
{
    bool known = false;
    std::uint8_t state = 0;
    if (!raw())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        known = m_protocol.ModemStateKnown();
        state = m_protocol.ModemState();
    }
    auto modem = [&](const char* name, std::uint8_t bit) {
        return std::string(name) + ": " + (!known ? "not available" : (state & bit) != 0 ? "on" : "off") + newline;
    };
    auto ours = [&](const char* name, bool on) {
        return std::string(name) + ": " + (raw() ? "not available" : on ? "on" : "off") + newline;
    };
    return modem("CTS", eModemCts) + modem("DSR", eModemDsr) + modem("DCD", eModemCd) + modem("RI", eModemRi) +
           ours("DTR", m_bDtr) + ours("RTS", m_bRts);
}

bool CRemoteDevice::control(std::uint8_t value, const char* what)
{
    std::string answer;
    if (!command(eComSetControl, std::string(1, static_cast<char>(value)), what, &answer))
        return !Gone(); // unanswered: taken as done
    return byteOf(answer) == value;
}

std::string CRemoteDevice::SendBreak()
{
    if (raw())
        return std::string("break: not sent (") + kRawLine + ")";
    if (!control(eControlBreakOn, "the break"))
        return "break: not sent (the server refused it)";
    std::this_thread::sleep_for(std::chrono::milliseconds(kBreakMs));
    control(eControlBreakOff, "the break");
    return "break sent";
}

bool CRemoteDevice::SetModemLine(int line, bool on)
{
    if (raw())
        return false;
    const bool dtr = line == TIOCM_DTR;
    const std::uint8_t value = dtr ? (on ? eControlDtrOn : eControlDtrOff) : (on ? eControlRtsOn : eControlRtsOff);
    const bool set = control(value, lineName(line));
    if (set)
        (dtr ? m_bDtr : m_bRts) = on;
    return set;
}

std::string CRemoteDevice::Toggle(int line)
{
    if (raw())
        return std::string(lineName(line)) + ": not available (" + kRawLine + ")";
    const bool on = !(line == TIOCM_DTR ? m_bDtr : m_bRts);
    if (!SetModemLine(line, on))
        return std::string(lineName(line)) + ": not available (the server refused it)";
    return std::string(lineName(line)) + (on ? " on" : " off");
}

std::string CRemoteDevice::PulseDtr()
{
    if (raw())
        return std::string("DTR: not available (") + kRawLine + ")";
    if (!SetModemLine(TIOCM_DTR, false))
        return "DTR: not available (the server refused it)";
    std::this_thread::sleep_for(std::chrono::milliseconds(kPulseMs));
    if (!SetModemLine(TIOCM_DTR, true))
        return "DTR: left off (the server refused to raise it)";
    return "DTR pulsed: off for 250 ms";
}

CDevice::eBreak CRemoteDevice::HoldBreak(bool on)
{
    if (raw() || !control(on ? eControlBreakOn : eControlBreakOff, "the break"))
        return eBreakRefused;
    return eBreakDone;
}

bool CRemoteDevice::ModemBits(int& bits) const
{
    bits = 0;
    if (raw())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint8_t state = m_protocol.ModemState();
    bits = ((state & eModemCts) != 0 ? TIOCM_CTS : 0) | ((state & eModemDsr) != 0 ? TIOCM_DSR : 0) |
           ((state & eModemCd) != 0 ? TIOCM_CAR : 0) | ((state & eModemRi) != 0 ? TIOCM_RI : 0) |
           (m_bDtr ? TIOCM_DTR : 0) | (m_bRts ? TIOCM_RTS : 0);
    return true;
}

void CRemoteDevice::Purge(bool received, bool sent)
{
    if (!received && !sent)
        return;
    if (!raw())
        command(eComPurgeData,
                std::string(1, static_cast<char>(received && sent ? ePurgeBoth
                                                 : received       ? ePurgeReceived
                                                                  : ePurgeSent)),
                "the purge", nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (received)
    {
        char drop[4096];
        while (::recv(m_aIn[0], drop, sizeof drop, MSG_DONTWAIT) > 0)
        {
        }
        m_bDropReceived = true;
    }
    if (sent)
    {
        m_sToServer.clear();
        m_bDropSent = true;
    }
    wakeLocked();
}

} // namespace remote
} // namespace sercat
