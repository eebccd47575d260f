// SPDX-License-Identifier: MIT
#include "base/Console.h"

#include "common/WriteAll.h"

#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sercat
{

namespace
{

// The terminal's width; a line as long as it may have wrapped.
std::size_t columns()
{
    struct winsize size = {};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

bool sameTerminal()
{
    struct stat out = {}, err = {};
    return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

} // namespace

CConsole::CConsole() : m_bSameTerminal(sameTerminal())
{
}

CConsole& CConsole::Get()
{
    static CConsole console;
    return console;
}

void CConsole::SetRaw(bool raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRaw = raw;
}

void CConsole::SetQuiet(bool quiet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bQuiet = quiet;
}

void CConsole::Note(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bQuiet)
            return;
    }
    Say(text);
}

void CConsole::Say(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const char* newline = Newline();
    // An open question's row takes the message, and the question goes below it.
    std::string lines = m_bAsking ? "\r\033[K" : toOwnLine();
    std::size_t from = 0;
    do
    {
        const std::size_t end = text.find('\n', from);
        lines += "sercat: " + text.substr(from, end == std::string::npos ? end : end - from) + newline;
        from = end == std::string::npos ? end : end + 1;
    } while (from < text.size());
    if (m_bAsking)
        lines += m_sQuestion + "\033[K";
    if (common::WriteAll(STDERR_FILENO, lines.data(), lines.size()))
    {
        m_bAtLineStart = !m_bAsking;
        m_bProgressLine = false;
    }
    ownRows();
}

void CConsole::Progress(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // CR, the text, then the rest of the old line erased: on a line of its own, unless
    // the line is the progress before it.
    const std::string line = (m_bProgressLine ? "" : toOwnLine()) + "\rsercat: " + text + "\033[K";
    if (common::WriteAll(STDERR_FILENO, line.data(), line.size()))
    {
        m_bAtLineStart = false;
        m_bProgressLine = true;
    }
    ownRows();
}

void CConsole::Ask(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line;
    if (!m_bAsking)
    {
        // Below the device's partial line (a U-Boot "=> "), which stays as it was.
        m_uColumns = columns();
        m_bBelowDeviceLine = !m_bAtLineStart && !m_bProgressLine && m_bSameTerminal && !m_sDeviceLine.empty();
        line = toOwnLine();
        m_bAsking = true;
    }
    m_sQuestion = "\rsercat: " + text;
    line += m_sQuestion + "\033[K";
    common::WriteAll(STDERR_FILENO, line.data(), line.size());
    m_bAtLineStart = false;
    m_bProgressLine = false;
}

void CConsole::EndQuestion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bAsking)
        return;
    m_bAsking = false;
    if (canJoinDeviceLine())
    {
        // Below the device's partial line: the question goes, and the cursor goes back to
        // that line's end, so that the device's next bytes join it (a message that
        // follows starts on a line of its own, as every message does).
        const std::string back = aboveQuestion();
        common::WriteAll(STDERR_FILENO, back.data(), back.size());
        return;
    }
    if (common::WriteAll(STDERR_FILENO, Newline(), std::char_traits<char>::length(Newline())))
        m_bAtLineStart = true;
    ownRows();
}

void CConsole::ownRows()
{
    m_sDeviceLine.clear();
    m_bDeviceLineKnown = true;
    m_bBelowDeviceLine = false;
}

bool CConsole::Show(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bSameTerminal || text.empty())
        return common::WriteAll(STDOUT_FILENO, text.data(), text.size());
    if (!m_bAsking)
    {
        if (!common::WriteAll(STDOUT_FILENO, text.data(), text.size()))
            return false;
        trackDeviceLine(text);
        // Only a line feed takes the cursor to a new line: after a lone CR the message
        // would write over the line.
        m_bAtLineStart = text.back() == '\n';
        m_bProgressLine = false;
        return true;
    }
    // Above the question, which is drawn again below: on the next line when the device's
    // line is not whole yet. One write, so that nothing comes between.
    std::string shown = aboveQuestion() + text;
    trackDeviceLine(text);
    if (text.back() != '\n')
    {
        shown += Newline();
        m_bBelowDeviceLine = m_bDeviceLineKnown;
    }
    shown += m_sQuestion + "\033[K";
    return common::WriteAll(STDOUT_FILENO, shown.data(), shown.size());
}

std::string CConsole::toOwnLine() const
{
    return m_bAtLineStart ? "" : Newline();
}

bool CConsole::canJoinDeviceLine() const
{
    return m_bBelowDeviceLine && m_bDeviceLineKnown && m_sDeviceLine.size() < m_uColumns;
}

std::string CConsole::aboveQuestion()
{
    std::string erase = "\r\033[K";
    if (canJoinDeviceLine())
        erase += "\033[A\r" + m_sDeviceLine;
    m_bBelowDeviceLine = false;
    return erase;
}

void CConsole::trackDeviceLine(const std::string& text)
{
    // A line longer than this, or one the terminal may have wrapped, is not written
    // again: the question then comes below what the device sent, which goes on below it.
    constexpr std::size_t kMostKept = 200;
    const std::size_t lineFeed = text.rfind('\n');
    if (lineFeed != std::string::npos)
    {
        m_sDeviceLine.assign(text, lineFeed + 1, std::string::npos);
        m_bDeviceLineKnown = true;
    }
    else
        m_sDeviceLine += text;
    if (m_sDeviceLine.size() > kMostKept)
    {
        m_sDeviceLine.clear();
        m_bDeviceLineKnown = false;
    }
}

} // namespace sercat
