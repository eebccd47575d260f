// SPDX-License-Identifier: MIT
#include "Pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

Pty::Pty() : m_master(posix_openpt(O_RDWR | O_NOCTTY))
{
    // Close-on-exec: a child process must not keep the device alive.
    if (m_master < 0 || fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        throw std::runtime_error("ptsname_r failed");
    m_slave = name;
}

Pty::~Pty()
{
    CloseMaster();
}

void Pty::CloseMaster()
{
    if (m_master >= 0)
        close(m_master);
    m_master = -1;
}

void Pty::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("write to master: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

std::string Pty::Receive(std::size_t want, std::chrono::milliseconds limit)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < want)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd wait = {m_master, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(m_master, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return got;
}
