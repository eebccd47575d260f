// SPDX-License-Identifier: MIT
#include "Session.h"

#include "Lines.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace sercat
{

namespace
{

using Clock = std::chrono::steady_clock;
const char kEscape = 0x1d; // Ctrl-]

const char kCommands[] = "commands after Ctrl-]: q quit, d toggle DTR, r toggle RTS, s show the lines, "
                         "h this list, Ctrl-] send Ctrl-]";

class CSession
{
public:
    CSession(const CSessionSetup& setup, std::unique_ptr<CSerialPort>& port) : m_setup(setup), m_port(port) {}
    ~CSession() { stopReader(); }
    int Run();

private:
    void startReader();
    void stopReader();
    void message(const std::string& text) const;
    // Standard input: the escape key's commands, the conversions, the echo, the port.
    // While the device is away only the commands count: the rest is dropped.
    void handleInput(const char* data, std::size_t size);
    void command(char key);
    // Waits for the device to come back and opens it; false when the session ends instead.
    bool reconnect();
    // Reads standard input for at most timeoutMs; false when it ended or failed.
    bool readInput(int timeoutMs);
    long long nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
    }

    const CSessionSetup& m_setup;
    const COptions& m_options = m_setup.options;
    std::unique_ptr<CSerialPort>& m_port;
    std::thread m_reader;
    std::atomic<bool> m_bStopReading{false}, m_bGone{false}, m_bOutputFailed{false};
    // When bytes last came, in ms of the session. A lock rather than a 64-bit atomic,
    // which 32-bit MIPS has no instructions for.
    std::mutex m_arrivalMutex;
    long long m_iLastArrivalMs = 0;
    const Clock::time_point m_start = Clock::now();
    bool m_bEscape = false;
    bool m_bQuit = false;
    bool m_bInputEnded = false;
    int m_iInputErrno = 0;
};

void CSession::startReader()
{
    m_bStopReading = false;
    m_bGone = false;
    CSerialPort& port = *m_port;
    m_reader = std::thread([this, &port] {
        char buffer[4096];
        while (!m_bStopReading)
        {
            try
            {
                unsigned int n = port.Read(buffer, sizeof buffer, 20);
                bool shown = true;
                if (n > 0)
                {
                    {
                        std::lock_guard<std::mutex> lock(m_arrivalMutex);
                        m_iLastArrivalMs = nowMs();
                    }
                    shown = m_setup.view.Put(buffer, n);
                }
                else
                    shown = m_setup.view.Tick();
                if (!shown)
                {
                    m_bOutputFailed = true;
                    return;
                }
            }
            catch (const std::string&)
            {
                m_bGone = true; // everything received before has been handed out by now
                return;
            }
        }
    });
}

void CSession::stopReader()
{
    m_bStopReading = true;
    if (m_reader.joinable())
        m_reader.join();
}

void CSession::message(const std::string& text) const
{
    std::fprintf(stderr, "sercat: %s%s", text.c_str(), m_setup.newline);
}

void CSession::command(char key)
{
    switch (key)
    {
    case 'q':
    case 'Q': m_bQuit = true; break;
    case 'd':
    case 'r':
        if (!m_port)
            message("not connected");
        else if (key == 'r' && m_options.rtscts)
            message("RTS: driven by flow control (--rtscts)");
        else
            message(ToggleLine(m_port->m_fd, key == 'd' ? TIOCM_DTR : TIOCM_RTS));
        break;
    case 's':
        if (!m_port)
            message("not connected");
        else
            std::fputs(DescribeLines(*m_port, m_setup.newline).c_str(), stderr);
        break;
    case 'h':
    case '?': message(kCommands); break;
    default: message("no command for that key; Ctrl-] h lists them"); break;
    }
}

void CSession::handleInput(const char* data, std::size_t size)
{
    std::string send;
    for (std::size_t i = 0; i < size && !m_bQuit; ++i)
    {
        const char c = data[i];
        if (m_bEscape)
        {
            m_bEscape = false;
            if (c == kEscape)
                send += c;
            else
                command(c);
        }
        else if (m_setup.interactive && c == kEscape)
            m_bEscape = true;
        else if ((c == '\r' && m_options.mapOutCrToCrLf) || (c == '\n' && m_options.mapOutLfToCrLf))
            send += "\r\n";
        else
            send += c;
    }
    if (send.empty() || !m_port)
        return;
    m_port->Write(&send[0], static_cast<unsigned int>(send.size()));
    if (m_options.echo && !m_setup.view.Echo(send.data(), send.size()))
        m_bOutputFailed = true;
}

bool CSession::readInput(int timeoutMs)
{
    struct pollfd wait = {STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno != EINTR)
    {
        m_iInputErrno = errno;
        return false;
    }
    if (ready <= 0)
        return true;
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n < 0)
    {
        m_iInputErrno = errno;
        return false;
    }
    if (n == 0)
    {
        m_bInputEnded = true;
        return false;
    }
    handleInput(chunk, static_cast<std::size_t>(n));
    return true;
}

bool CSession::reconnect()
{
    message(m_options.device + " went away; waiting for it to come back");
    m_port.reset();
    for (;;)
    {
        // Piped input stays unread meanwhile, so that nothing of it is lost.
        if (m_setup.interactive)
        {
            if (!readInput(100) || m_bQuit)
                return false;
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!DeviceIsThere(m_options.device))
            continue;
        int status = eExitOk;
        m_port = OpenPort(m_options, m_setup.logger, m_setup.newline, status);
        if (m_port)
        {
            message(m_options.device + " is back");
            return true;
        }
        // There but not ready yet (its node comes before its driver is done): wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}

int CSession::Run()
{
    startReader();
    bool lost = false;
    while (!m_bOutputFailed && !m_bQuit)
    {
        if (m_bGone)
        {
            stopReader();
            if (!m_options.reconnect || !reconnect())
            {
                lost = !m_bQuit && m_iInputErrno == 0 && !m_bInputEnded;
                break;
            }
            startReader();
            continue;
        }
        if (!readInput(50))
            break;
    }

    if (m_bInputEnded && !m_setup.interactive && m_port)
    {
        // Input has ended: wait until nothing has arrived for the idle time.
        const long long ended = nowMs();
        while (!m_bGone && !m_bOutputFailed)
        {
            long long quietSince = ended;
            {
                std::lock_guard<std::mutex> lock(m_arrivalMutex);
                quietSince = std::max(quietSince, m_iLastArrivalMs);
            }
            if (nowMs() - quietSince >= m_options.idleMs)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        lost = m_bGone;
    }
    stopReader();
    if (!m_setup.view.Finish())
        m_bOutputFailed = true;

    if (m_bOutputFailed)
    {
        message(std::string("standard output failed: ") + std::strerror(m_setup.view.Errno()));
        return eExitFailure;
    }
    if (m_iInputErrno != 0)
    {
        message(std::string("standard input failed: ") + std::strerror(m_iInputErrno));
        return eExitFailure;
    }
    if (lost || (m_bGone && !m_bQuit))
    {
        message(m_options.device + " went away");
        return eExitPortGone;
    }
    return eExitOk;
}

} // namespace

int RunSession(const CSessionSetup& setup, std::unique_ptr<CSerialPort>& port)
{
    CSession session(setup, port);
    return session.Run();
}

} // namespace sercat
