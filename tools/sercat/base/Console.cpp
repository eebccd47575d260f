// SPDX-License-Identifier: MIT
#include "base/Console.h"

#include "common/WriteAll.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sercat
{

namespace
{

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
    std::string lines = m_bAtLineStart ? "" : newline;
    std::size_t from = 0;
    do
    {
        const std::size_t end = text.find('\n', from);
        lines += "sercat: " + text.substr(from, end == std::string::npos ? end : end - from) + newline;
        from = end == std::string::npos ? end : end + 1;
    } while (from < text.size());
    if (common::WriteAll(STDERR_FILENO, lines.data(), lines.size()))
        m_bAtLineStart = true;
}

void CConsole::Progress(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // CR, the text, then the rest of the old line erased.
    const std::string line = "\rsercat: " + text + "\033[K";
    if (common::WriteAll(STDERR_FILENO, line.data(), line.size()))
        m_bAtLineStart = false;
}

bool CConsole::Show(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!common::WriteAll(STDOUT_FILENO, text.data(), text.size()))
        return false;
    // Only a line feed takes the cursor to a new line: after a lone CR the message would
    // write over the line.
    if (m_bSameTerminal && !text.empty())
        m_bAtLineStart = text.back() == '\n';
    return true;
}

} // namespace sercat
