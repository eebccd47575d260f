// SPDX-License-Identifier: MIT
#include "view/Views.h"

#include "base/Console.h"
#include "common/WriteAll.h"
#include "view/TimeStamp.h"

#include <algorithm>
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

CReceivedView::CReceivedView(const CViewSetup& options, bool rawTerminal)
    : m_options(options), m_sNewline(rawTerminal ? "\r\n" : "\n"), m_bHex(options.hex), m_bStamps(options.timestamp),
      m_bEchoing(options.echo), m_sLogFile(options.logFile)
{
}

CReceivedView::~CReceivedView()
{
    if (m_iLogFd >= 0)
        ::close(m_iLogFd);
}

bool CReceivedView::OpenLog(std::string& error)
{
    return m_options.logFile.empty() || StartLog(m_options.logFile, error);
}

bool CReceivedView::StartLog(const std::string& file, std::string& error)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
    {
        error = "cannot open the log " + file + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_iLogFd >= 0)
        ::close(m_iLogFd);
    m_iLogFd = fd;
    m_sLogFile = file;
    m_bLogLineStart = true;
    return true;
}

void CReceivedView::StopLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_iLogFd >= 0)
        ::close(m_iLogFd);
    m_iLogFd = -1;
}

bool CReceivedView::Logging()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iLogFd >= 0;
}

bool CReceivedView::Failed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bFailed;
}

std::string CReceivedView::LogFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sLogFile;
}

bool CReceivedView::SetHex(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on == m_bHex)
        return true;
    bool shown = true;
    if (!on && m_uUsed > 0)
        shown = showHexLine(true); // the dump's last bytes, on their own line
    else if (on && !m_bLineStart)
        shown = out(m_sNewline);
    m_bHex = on;
    m_bLineStart = true;
    return shown;
}

bool CReceivedView::Hex()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHex;
}

void CReceivedView::SetStamps(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStamps = on;
}

bool CReceivedView::Stamps()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStamps;
}

void CReceivedView::StartLine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bLineStart = true;
}

bool CReceivedView::out(const std::string& text)
{
    if (CConsole::Get().Show(text))
        return true;
    m_iErrno = errno;
    m_bFailed = true;
    return false;
}

std::string CReceivedView::Failure() const
{
    if (m_bLogFailed)
        return "cannot write the log " + m_sLogFile + ": " + std::strerror(m_iErrno);
    return std::string("standard output failed: ") + std::strerror(m_iErrno);
}

bool CReceivedView::Put(const char* data, std::size_t size, Time first, Time rest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!putLog(data, size, first, rest))
        return false;
    return m_bHex ? putHex(data, size, first, rest) : putText(data, size, first, rest);
}

// The log takes the bytes as they came; with --log-timestamps each line starts with its
// stamp, as on the screen.
bool CReceivedView::putLog(const char* data, std::size_t size, Time first, Time rest)
{
    if (m_iLogFd < 0)
        return true;
    std::string stamped;
    if (m_options.logTimestamps)
    {
        for (std::size_t i = 0; i < size; ++i)
        {
            if (m_bLogLineStart)
                stamped += LocalTimeStamp(i == 0 ? first : rest) + " ";
            stamped += data[i];
            m_bLogLineStart = data[i] == '\n';
        }
    }
    const bool written = m_options.logTimestamps ? common::WriteAll(m_iLogFd, stamped.data(), stamped.size())
                                                 : common::WriteAll(m_iLogFd, data, size);
    if (!written)
    {
        m_iErrno = errno;
        m_bFailed = true;
        m_bLogFailed = true;
    }
    return written;
}

bool CReceivedView::putText(const char* data, std::size_t size, Time first, Time rest)
{
    if (!m_bStamps && !m_options.mapInLfToCrLf && !m_options.mapInCrToLf && !m_options.mapInIgnoreCr)
    {
        if (size > 0)
            m_bLineStart = data[size - 1] == '\n'; // for stamps turned on later
        return out(std::string(data, size));
    }
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
    {
        char c = data[i];
        if (c == '\r' && m_options.mapInIgnoreCr)
            continue;
        if (c == '\r' && m_options.mapInCrToLf)
            c = '\n';
        if (m_bLineStart && m_bStamps)
            text += LocalTimeStamp(i == 0 ? first : rest) + " ";
        m_bLineStart = c == '\n';
        if (c == '\n' && m_options.mapInLfToCrLf && data[i] == '\n')
            text += "\r\n";
        else
            text += c;
    }
    return out(text);
}

bool CReceivedView::putHex(const char* data, std::size_t size, Time first, Time rest)
{
    m_lastByte = Clock::now();
    for (std::size_t i = 0; i < size; ++i)
    {
        if (m_uUsed == 0 && m_bStamps)
            m_sLineStamp = LocalTimeStamp(i == 0 ? first : rest) + " ";
        m_aLine[m_uUsed++] = static_cast<unsigned char>(data[i]);
        if (m_uUsed == sizeof m_aLine && !showHexLine(true))
            return false;
    }
    // A line already on the screen is completed in place as its bytes come.
    return !m_bPartialShown || m_uUsed == 0 || showHexLine(false);
}

// One line of the dump: the label (the offset, or "sent"), up to 16 bytes in hex and as
// text.
std::string CReceivedView::hexLine(const std::string& label, const unsigned char* bytes, std::size_t count)
{
    std::string text = label;
    char part[8];
    for (std::size_t i = 0; i < 16; ++i)
    {
        if (i == 8)
            text += ' ';
        if (i < count)
            std::snprintf(part, sizeof part, " %02x", bytes[i]);
        else
            std::snprintf(part, sizeof part, "   ");
        text += part;
    }
    text += "  |";
    for (std::size_t i = 0; i < count; ++i)
        text += (bytes[i] >= 0x20 && bytes[i] < 0x7f) ? static_cast<char>(bytes[i]) : '.';
    return text + "|";
}

// Writes the line so far. Complete: with its end, and the next line starts. Partial: on
// a raw terminal it stays open to be redrawn in place; elsewhere it ends there, and the
// next bytes go on a line of their own at their offset.
bool CReceivedView::showHexLine(bool complete)
{
    const bool inPlace = m_sNewline[0] == '\r';
    char offset[16];
    std::snprintf(offset, sizeof offset, "%08lx ", m_uOffset);
    std::string text = (inPlace && m_bPartialShown) ? "\r" : "";
    text += hexLine(m_sLineStamp + offset, m_aLine, m_uUsed);
    if (complete || !inPlace)
    {
        text += m_sNewline;
        m_uOffset += m_uUsed;
        m_uUsed = 0;
        m_bPartialShown = false;
    }
    else
        m_bPartialShown = true;
    return out(text);
}

bool CReceivedView::Pending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHex && m_uUsed > 0 && !m_bPartialShown;
}

bool CReceivedView::Tick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bHex || m_uUsed == 0 || m_bPartialShown || Clock::now() - m_lastByte < kHexPause)
        return true;
    return showHexLine(false);
}

// As a terminal's own echo shows typing: CR (Enter) as a new line, DEL and BS as an
// erase. In a dump, sent bytes get lines of their own, marked "sent"; a partial line of
// received bytes on the screen is ended first, and what comes next goes on at its offset.
bool CReceivedView::Echo(const char* data, std::size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    if (m_bHex)
    {
        if (m_bPartialShown)
        {
            text += m_sNewline;
            m_uOffset += m_uUsed;
            m_uUsed = 0;
            m_bPartialShown = false;
        }
        for (std::size_t at = 0; at < size; at += 16)
            text += hexLine(std::string(m_bStamps ? LocalTimeStamp() + " " : "") + "sent     ",
                            reinterpret_cast<const unsigned char*>(data) + at, std::min<std::size_t>(16, size - at)) +
                    m_sNewline;
        return out(text);
    }
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = data[i];
        const bool afterCr = m_bEchoAfterCr;
        m_bEchoAfterCr = c == '\r';
        if (c == '\r')
            text += "\r\n";
        else if (c == '\n')
            text += afterCr ? "" : m_sNewline; // CR LF was shown with the CR
        else if (c == 0x7f || c == '\b')
            text += "\b \b";
        else
            text += c;
    }
    return out(text);
}

bool CReceivedView::Finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_bHex || m_uUsed == 0 || showHexLine(true);
}

} // namespace sercat
