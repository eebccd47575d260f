// SPDX-License-Identifier: MIT
#include "sources/FileFeed.h"

#include "base/Console.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace sercat
{

namespace
{

// The most handed to the output at once: it takes more when it has room.
constexpr std::size_t kPiece = 4096;

} // namespace

// Nothing is sent here: the bytes wait in m_sLeft, and Prepare hands them on in later passes of
// the loop. The read appends, so an earlier file must be sent or cancelled first.
void CFileFeed::Begin(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[65536];
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0)
        m_sLeft.append(chunk, static_cast<std::size_t>(n));
    if (fd >= 0)
        ::close(fd);
    m_sName = name;
    m_uSize = m_sLeft.size();
    CConsole::Get().Say("sending " + name + " (" + std::to_string(m_uSize) + " bytes); Ctrl-C cancels");
}

void CFileFeed::Cancel()
{
    // Worked out before the clear, which would make it the whole size: with 1808 of 10000 bytes
    // left it says 8192.
    CConsole::Get().Say("sending " + m_sName + " cancelled after " + std::to_string(m_uSize - m_sLeft.size()) + " of " +
                        std::to_string(m_uSize) + " bytes");
    m_sLeft.clear();
}

void CFileFeed::Prepare(CWaits&)
{
    if (m_sLeft.empty() || !m_port.TakesInput())
        return;
    // A file of 10000 bytes goes as 4096, 4096 and 1808.
    const std::size_t piece = std::min(m_sLeft.size(), kPiece);
    m_port.Feed(m_sLeft.substr(0, piece));
    m_sLeft.erase(0, piece);
    if (m_sLeft.empty())
        CConsole::Get().Say("sent " + m_sName + " (" + std::to_string(m_uSize) + " bytes)");
}

} // namespace sercat
