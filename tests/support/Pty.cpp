// SPDX-License-Identifier: MIT
#include "Pty.h"

#include "common/Pty.h"
#include "common/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

// Owns the master end of a pseudo-terminal and moves bytes through it, while the code under test
// opens the slave by its path. A failed open or Send throws, whereas Receive returns whatever came
// in time. CloseMaster may be called early to play a lost device, and the destructor calls it
// again.
Pty::Pty() : m_master(common::OpenPtyMaster(m_slave))
{
    if (m_master < 0)
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
}

Pty::~Pty()
{
    CloseMaster();
}

void Pty::CloseMaster()
{
    if (m_master >= 0)
        close(m_master);
    // Makes a second call harmless: the number may by then belong to another open file.
    m_master = -1;
}

void Pty::Send(const std::string& bytes)
{
    if (!common::WriteAll(m_master, bytes.data(), bytes.size()))
        throw std::runtime_error(std::string("write to master: ") + std::strerror(errno));
}

std::string Pty::Receive(std::size_t want, std::chrono::milliseconds limit)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < want)
    {
        // Recomputed each round, so interrupted or empty polls never extend the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd wait = {m_master, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        // May bring more than `want`; the surplus is kept.
        ssize_t n = read(m_master, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return got;
}
