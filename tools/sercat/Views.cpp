// SPDX-License-Identifier: MIT
#include "Views.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace sercat
{

namespace
{

// How long a partial hex line waits for more bytes before it shows.
constexpr std::chrono::milliseconds kHexPause(100);

} // namespace

// Loops because write may take only part of the data. On false, errno holds the reason and some
// bytes may already be out; a size of 0 succeeds without a call.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
        {
            // A return of 0 sets no errno, so one is supplied for the callers that save it, and
            // the loop cannot spin.
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string LocalTimeStamp()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char text[32];
    // Nanoseconds are cut to milliseconds, not rounded: 45,600,000 ns prints as "045".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_nsec / 1000000));
    return text;
}

CReceivedView::CReceivedView(const COptions& options, bool rawTerminal)
    : m_options(options), m_sNewline(rawTerminal ? "\r\n" : "\n")
{
}

CReceivedView::~CReceivedView()
{
    if (m_iLogFd >= 0)
        ::close(m_iLogFd);
}

bool CReceivedView::OpenLog(std::string& error)
{
    if (m_options.logFile.empty())
        return true;
    // Appending keeps what an existing log holds, and O_NOCTTY stops a terminal given as the log
    // from becoming the controlling one.
    m_iLogFd = ::open(m_options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (m_iLogFd < 0)
        error = "cannot open the log " + m_options.logFile + ": " + std::strerror(errno);
    return m_iLogFd >= 0;
}

bool CReceivedView::out(const std::string& text)
{
    if (WriteAll(STDOUT_FILENO, text.data(), text.size()))
        return true;
    // Saved at once, before another call can change errno.
    m_iErrno = errno;
    return false;
}

bool CReceivedView::Put(const char* data, std::size_t size)
{
    // Held over the log and the screen together; the helpers called from here take no lock, so
    // they must run under it.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The log gets the bytes before any conversion, and when it fails they are not shown.
    if (m_iLogFd >= 0 && !WriteAll(m_iLogFd, data, size))
    {
        m_iErrno = errno;
        return false;
    }
    return m_options.hex ? putHex(data, size) : putText(data, size);
}

bool CReceivedView::putText(const char* data, std::size_t size)
{
    if (!m_options.timestamp && !m_options.mapInLfToCrLf)
        return out(std::string(data, size));
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
    {
        // The stamp waits for a line's first byte, so it tells when the line began, not when the
        // one before ended. The flag outlives the call: "ab" and then "c\n" get one stamp.
        if (m_bLineStart && m_options.timestamp)
            text += LocalTimeStamp() + " ";
        m_bLineStart = data[i] == '\n';
        if (data[i] == '\n' && m_options.mapInLfToCrLf)
            text += "\r\n";
        else
            text += data[i];
    }
    return out(text);
}

bool CReceivedView::putHex(const char* data, std::size_t size)
{
    // Each arrival restarts the pause that Tick measures.
    m_lastByte = Clock::now();
    for (std::size_t i = 0; i < size; ++i)
    {
        // Taken once per row and kept, so a redraw shows the same time.
        if (m_uUsed == 0 && m_options.timestamp)
            m_sLineStamp = LocalTimeStamp() + " ";
        m_aLine[m_uUsed++] = static_cast<unsigned char>(data[i]);
        // A full row is written at once, which resets m_uUsed and keeps the index above inside
        // m_aLine.
        if (m_uUsed == sizeof m_aLine && !showHexLine(true))
            return false;
    }
    // A line already on the screen is completed in place as its bytes come.
    return !m_bPartialShown || m_uUsed == 0 || showHexLine(false);
}

// Writes the line so far. Complete: with its end, and the next line starts. Partial: on
// a raw terminal it stays open to be redrawn in place; elsewhere it ends there, and the
// next bytes go on a line of their own at their offset.
bool CReceivedView::showHexLine(bool complete)
{
    const bool inPlace = m_sNewline[0] == '\r';
    // The carriage return puts the new row over the partial one. Missing bytes are padded and the
    // text column only grows, so nothing old shows through.
    std::string text = (inPlace && m_bPartialShown) ? "\r" : "";
    char part[80];
    std::snprintf(part, sizeof part, "%08lx ", m_uOffset);
    text += m_sLineStamp + part;
    for (std::size_t i = 0; i < sizeof m_aLine; ++i)
    {
        if (i == 8)
            text += ' ';
        if (i < m_uUsed)
            std::snprintf(part, sizeof part, " %02x", m_aLine[i]);
        else
            std::snprintf(part, sizeof part, "   ");
        text += part;
    }
    text += "  |";
    // Bytes outside printable ASCII become dots, so they cannot move the cursor.
    for (std::size_t i = 0; i < m_uUsed; ++i)
        text += (m_aLine[i] >= 0x20 && m_aLine[i] < 0x7f) ? static_cast<char>(m_aLine[i]) : '.';
    text += "|";
    if (complete || !inPlace)
    {
        text += m_sNewline;
        // Counts only the bytes shown: after 5 bytes at 00000010, the next row starts at 00000015.
        m_uOffset += m_uUsed;
        m_uUsed = 0;
        m_bPartialShown = false;
    }
    else
        m_bPartialShown = true;
    return out(text);
}

bool CReceivedView::Tick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A partial row already shown is left to putHex, which redraws it as bytes come.
    if (!m_options.hex || m_uUsed == 0 || m_bPartialShown || Clock::now() - m_lastByte < kHexPause)
        return true;
    return showHexLine(false);
}

bool CReceivedView::Echo(const char* data, std::size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return out(std::string(data, size));
}

bool CReceivedView::Finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_options.hex || m_uUsed == 0 || showHexLine(true);
}

} // namespace sercat
