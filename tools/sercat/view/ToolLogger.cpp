// SPDX-License-Identifier: MIT
#include "view/ToolLogger.h"

#include "base/Console.h"

#include <cstdarg>
#include <cstdio>

namespace sercat
{

// Formats a line, cut at 1023 characters, swaps the device path for the typed one, then under the
// mutex keeps failures and prints if verbose.
void CToolLogger::Log(int level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = text;
    // An empty path would match everywhere. The search resumes behind the inserted text, so a
    // typed name containing the path cannot loop forever.
    if (!m_sPath.empty())
        for (std::size_t at = line.find(m_sPath); at != std::string::npos;
             at = line.find(m_sPath, at + m_sTyped.size()))
            line.replace(at, m_sPath.size(), m_sTyped);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (level <= 1)
        m_sLastFailure = line;
    if (m_bVerbose)
        CConsole::Get().Say("[" + std::to_string(level) + "] " + line);
}

std::string CToolLogger::LastFailure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sLastFailure;
}

} // namespace sercat
