// SPDX-License-Identifier: MIT
// A pseudo-terminal pair, for sercat's --loopback, the tests and the benchmark: the slave
// is a real tty that the library (or a program) opens, the master plays the device.
// Closing the master makes the device dead: the slave then reads as end-of-file.
#ifndef CSERIALPORT_COMMON_PTY_H
#define CSERIALPORT_COMMON_PTY_H

#include "common/WriteAll.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace common
{

// The master's descriptor, close-on-exec (a child process must not keep the device
// alive), with the slave's path in slave; -1 with errno set when there is none.
inline int OpenPtyMaster(std::string& slave)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (master < 0)
        return -1;
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0)
    {
        ::close(master);
        return -1;
    }
    slave = name;
    return master;
}

// A pair owned for a test or a measurement; throws std::runtime_error when there is none
// or the master cannot be written.
class Pty
{
public:
    Pty() : m_master(OpenPtyMaster(m_slave))
    {
        if (m_master < 0)
            throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return m_slave; }
    int Master() const { return m_master; }

    // Everything into the master, retrying short writes.
    void Send(const std::string& bytes)
    {
        if (!WriteAll(m_master, bytes.data(), bytes.size()))
            throw std::runtime_error(std::string("write to master: ") + std::strerror(errno));
    }
    // What the slave's side wrote, until `want` bytes came or `limit` passed.
    std::string Receive(std::size_t want, std::chrono::milliseconds limit)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < want)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            struct pollfd wait = {m_master, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n > 0)
                got.append(chunk, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
        return got;
    }
    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    // A plain raw non-blocking descriptor on the slave, for a baseline without the library.
    int OpenRawSlave() const
    {
        const int fd = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios t = {};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        return fd;
    }

private:
    std::string m_slave; // before m_master, which is opened with it
    int m_master;
};

} // namespace common

#endif // CSERIALPORT_COMMON_PTY_H
