// SPDX-License-Identifier: MIT
#include "remote/Connection.h"

#include "base/Console.h"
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
// A threshold, not a strict limit: run compares it before it reads the session's output, so one
// more read of up to 16 KiB, as well as commands and protocol replies, can go beyond it.
constexpr std::size_t kMostForServer = 64 * 1024;
// The most one Write waits for room, as CSerialPort::Write waits within its window.
constexpr int kWriteWindowMs = 10000;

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
    // The addresses are tried in order until one connects. Each has its own kConnectMs, so a name
    // with two silent addresses takes about 10 s to fail; error then tells of the last one.
    for (const struct addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next)
    {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
        {
            error = std::strerror(errno);
            continue;
        }
        int failed = 0;
        // On a non-blocking socket connect usually returns EINPROGRESS. Poll then waits for the
        // outcome, and SO_ERROR holds it: 0 when connected, otherwise the errno value of the
        // failure.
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

std::unique_ptr<CConnection> CConnection::Open(const std::string& name, const CAddress& address, std::string& error)
{
    const int socket = connectTo(address, error);
    if (socket < 0)
        return nullptr;
    // From here the connection owns the socket, so a failure below closes it and ends the thread
    // through the destructor.
    std::unique_ptr<CConnection> connection(new CConnection(name, address, socket));
    if (!connection->start(error) || !connection->negotiate(error))
        return nullptr;
    return connection;
}

CConnection::CConnection(const std::string& name, const CAddress& address, int socket)
    : m_sName(name), m_address(address), m_iSocket(socket)
{
}

bool CConnection::Opened(std::string& why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // run sets m_bGone and looks at m_bOpened under the same lock. A protocol error is therefore
    // told once: through why when it comes before this call, by run itself when it comes after.
    m_bOpened = !m_bGone;
    why = m_sWhyGone;
    return m_bOpened;
}

bool CConnection::ModemState(std::uint8_t& state) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    state = m_protocol.ModemState();
    return m_protocol.ModemStateKnown();
}

void CConnection::DropReceived()
{
    char drop[4096];
    while (::recv(m_aIn[0], drop, sizeof drop, MSG_DONTWAIT) > 0)
    {
    }
    // The thread's toSession is out of reach from here; the flag has run clear it on its next
    // round, and the wake-up ends a poll that has no time limit.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDropReceived = true;
    wakeLocked();
}

CConnection::~CConnection()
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
    // run uses these descriptors until it returns, so they are closed only after the join.
    for (int fd : {m_iSocket, m_aOut[0], m_aOut[1], m_aIn[0], m_aIn[1], m_aWake[0], m_aWake[1]})
        if (fd >= 0)
            ::close(fd);
}

bool CConnection::start(std::string& error)
{
    // The session writes to m_aOut[0] and the thread reads m_aOut[1]; the thread writes to
    // m_aIn[1] and the session reads m_aIn[0]. All ends are non-blocking, so neither side hangs on
    // the other outside its own poll.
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

bool CConnection::negotiate(std::string& error)
{
    if (raw())
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sToServer += m_protocol.Offer();
    sendLocked();
    // The wait gives the mutex up, which run needs to take the server's replies; its notify_all
    // ends the wait early. m_bGone ends it too, so the loss is looked at first below.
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

void CConnection::wakeLocked()
{
    WakeBy(m_aWake[1]);
}

void CConnection::sendLocked()
{
    // The caller holds m_mutex, which keeps bytes from the session's thread and from run in order.
    // A partial send removes what went; the rest stays for run, which asks for POLLOUT while
    // anything is left.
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

void CConnection::run()
{
    std::string toSession;
    std::string reply;
    std::string error;
    char buffer[64 * 1024];
    bool ended = false; // the session's ends are shut: it reads to the end, and its writes fail
    for (;;)
    {
        // Copies taken under the lock, so that the poll below can wait without it and the
        // session's calls can get at the shared state meanwhile.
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
        // The session's ends are shut only after toSession has gone out, so it still reads
        // everything taken in before the loss; only then does Read meet the end and Write an
        // error.
        if (gone && toSession.empty() && !ended)
        {
            ::shutdown(m_aIn[1], SHUT_WR);
            ::shutdown(m_aOut[1], SHUT_RDWR);
            ended = true;
        }
        // Poll passes over an entry with descriptor -1. Backlog is held back here: with 1 MiB in
        // toSession no POLLIN is asked for from the server, and while the protocol is suspended or
        // 64 KiB wait for the server, the session's output stays in m_aOut, until Write has to
        // wait for room.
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
                    // Set under the lock, so that a waiter cannot miss it between its check and
                    // its sleep.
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
                // In telnet the byte 0xFF starts a command, so data holding it has to be escaped;
                // a raw connection takes the bytes as they are.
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

void CConnection::Write(const char* data, unsigned int size)
{
    // One window for the whole call: each wait for room gets only what is left of the 10 s.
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

unsigned int CConnection::Read(char* data, unsigned int size, int timeoutMs)
{
    // Read waits for the full size: with 4 of 10 bytes there it returns 4 once the time is up. A
    // timeoutMs of 0 takes what is there and does not wait.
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

bool CConnection::IsReadEmpty()
{
    struct pollfd look = {m_aIn[0], POLLIN, 0};
    // The end of the connection counts as readable too, so the answer is then false and a Read
    // that follows reports the loss.
    return ::poll(&look, 1, 0) != 1;
}

std::size_t CConnection::OutputQueued() const
{
    // Commands and escape bytes in m_sToServer count as well, so the sum can be higher than what
    // the session wrote.
    std::size_t held = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held = m_sToServer.size();
    }
    // What the thread has not read yet, what it holds, and what the server has not had.
    return queuedOn(m_aOut[1], FIONREAD) + held + (m_bGone ? 0 : queuedOn(m_iSocket, TIOCOUTQ));
}

void CConnection::DropSent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sToServer.clear();
    // Only run reads m_aOut[1], so it empties that on its next round; bytes already given to the
    // TCP socket still go out.
    m_bDropSent = true;
    wakeLocked();
}

bool CConnection::Command(unsigned int code, const std::string& value, const char* what, std::string* answer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bGone)
        return false;
    // Sixteen slots a code: code 2 has slot 32 alone, while eComSetControl is split by
    // ControlQuery, so that one kind of control left unanswered does not end the waiting for the
    // others.
    const unsigned int kind = code * 16 + (code == eComSetControl ? ControlQuery(ByteOf(value)) : 0);
    // Counted before the command is sent, so that an earlier answer does not end the wait and a
    // quick one is not missed.
    const unsigned long before = m_protocol.Answers(code);
    m_sToServer += CRfc2217Client::Command(code, value);
    sendLocked();
    // The command has been sent or queued all the same: false means that no answer was seen, not
    // that nothing was sent.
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
    // From now on this kind is sent without a wait, so a silent server costs answerMs once and not
    // at each change.
    m_aUnanswered[kind] = true;
    lock.unlock();
    CConsole::Get().Say("warning: " + m_sName + ": the server did not answer " + what + " within " +
                        std::to_string(m_address.answerMs / 1000) + " s; taken as set, and not waited for again");
    return false;
}

} // namespace remote
} // namespace sercat
