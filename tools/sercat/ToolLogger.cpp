// SPDX-License-Identifier: MIT
#include "ToolLogger.h"

#include <cstdarg>
#include <cstdio>

namespace sercat
{

// Formats into a local buffer, cut to 1023 characters, then under the lock keeps text of level 1
// or lower for LastFailure, even when not verbose.
void CToolLogger::Log(int level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (level <= 1)
        m_sLastFailure = text;
    if (m_bVerbose)
        std::fprintf(stderr, "sercat: [%d] %s\n", level, text);
}

std::string CToolLogger::LastFailure()
{
    // The copy returned is made under Log's lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sLastFailure;
}

} // namespace sercat
