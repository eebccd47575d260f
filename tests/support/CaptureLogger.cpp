// SPDX-License-Identifier: MIT
#include "CaptureLogger.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

// Records each log call as its level, raw format and formatted text, and lets a test copy the list
// or poll it for a line. Log, Keep, Clear and Lines share the list and the keep flag under one
// mutex. WaitFor compares the format string, not the expanded text, and lines logged before the
// call count too, so call Clear first when only a new one will do.
void CaptureLogger::Log(int level, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_keep)
        m_lines.push_back({level, format, text});
}

CaptureLogger& CaptureLogger::Installed()
{
    static CaptureLogger* logger = [] {
        auto* created = new CaptureLogger; // lives as long as the process, like the real one
        Kest::LoggerWrapper::m_pLogger = created;
        return created;
    }();
    return *logger;
}

std::vector<LogLine> CaptureLogger::Lines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void CaptureLogger::Keep(bool keep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keep = keep;
}

void CaptureLogger::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

bool CaptureLogger::WaitFor(const std::string& format, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        // Lines() returns a copy, so Log can take the mutex during the scan and the sleep.
        for (const LogLine& line : Lines())
            if (line.format == format)
                return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
