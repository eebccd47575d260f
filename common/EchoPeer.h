// SPDX-License-Identifier: MIT
// A device that echoes: everything read from a pty's master is written back at once, on a
// thread of its own, until the peer is destroyed. For the tests and the benchmark, where
// it stands in for a shell or a bootloader's prompt.
#ifndef CSERIALPORT_COMMON_ECHOPEER_H
#define CSERIALPORT_COMMON_ECHOPEER_H

#include "WriteAll.h"

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace common
{

class EchoPeer
{
public:
    explicit EchoPeer(int master)
        : m_thread([this, master] {
              char chunk[256];
              while (!m_stop)
              {
                  struct pollfd wait = {master, POLLIN, 0};
                  if (::poll(&wait, 1, 20) != 1)
                      continue;
                  const ssize_t n = ::read(master, chunk, sizeof chunk);
                  if (n > 0)
                      WriteAll(master, chunk, static_cast<std::size_t>(n));
              }
          })
    {
    }
    ~EchoPeer()
    {
        m_stop = true;
        m_thread.join();
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: it starts once the flag is there
};

} // namespace common

#endif // CSERIALPORT_COMMON_ECHOPEER_H
