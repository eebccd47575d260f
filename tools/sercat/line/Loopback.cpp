// SPDX-License-Identifier: MIT
#include "line/Loopback.h"

#include "common/Pty.h"
#include "common/WriteAll.h"

#include <poll.h>
#include <unistd.h>

namespace sercat
{

bool CLoopback::Start()
{
    m_iMaster = common::OpenPtyMaster(m_sDevice);
    return m_iMaster >= 0;
}

void CLoopback::Echo()
{
    m_peer = std::thread([this] {
        char chunk[4096];
        while (!m_bStop)
        {
            // Waiting at most 20 ms at a time lets the loop look at m_bStop again while the line
            // is silent; Stop's join depends on it.
            struct pollfd wait = {m_iMaster, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            ssize_t n = ::read(m_iMaster, chunk, sizeof chunk);
            if (n > 0)
                common::WriteAll(m_iMaster, chunk, static_cast<std::size_t>(n));
        }
    });
}

void CLoopback::Stop()
{
    m_bStop = true;
    if (m_peer.joinable())
        m_peer.join();
}

CLoopback::~CLoopback()
{
    // The thread reads m_iMaster, so it is joined before the close; after an earlier Stop nothing
    // is left to join.
    Stop();
    if (m_iMaster >= 0)
        ::close(m_iMaster);
}

} // namespace sercat
