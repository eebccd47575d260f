// SPDX-License-Identifier: MIT
// A pseudo-terminal pair for the measurements: the master plays the device, the slave is
// what the library (or a program, or a plain descriptor for the baselines) opens; and the
// bytes such a device sends.
#ifndef CSERIALPORT_BENCH_PTY_H
#define CSERIALPORT_BENCH_PTY_H

#include "common/Pty.h"

#include <cstddef>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace bench
{

class Pty
{
public:
    Pty() : m_master(common::OpenPtyMaster(m_slave))
    {
        if (m_master < 0)
            throw std::runtime_error("no pseudo-terminal");
    }
    ~Pty() { close(m_master); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int Master() const { return m_master; }
    const std::string& Slave() const { return m_slave; }

    // A plain raw descriptor on the slave, for the baselines.
    int OpenRawSlave() const
    {
        int fd = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios t = {};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        return fd;
    }

private:
    std::string m_slave; // before m_master, which is opened with it
    int m_master;
};

// Bytes that show a loss or a shift: no run repeats within 251 bytes.
inline std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace bench

#endif // CSERIALPORT_BENCH_PTY_H
