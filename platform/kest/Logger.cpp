// SPDX-License-Identifier: MIT
#include "kest/Logger.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace Kest
{

Logger* LoggerWrapper::m_pLogger = nullptr;

namespace
{
// Until Init() runs, only failures are written.
constexpr int kDefaultThreshold = 1;
// Below every level: nothing is written.
constexpr int kSilent = -1;
constexpr const char* kThresholdVariable = "KEST_LOG_LEVEL";
} // namespace

Logger::Logger(const char* name) : m_szName(), m_iThreshold(kDefaultThreshold)
{
    (void)std::snprintf(m_szName, sizeof m_szName, "%s", name != nullptr ? name : "");
}

Logger::~Logger() = default;

void Logger::Init()
{
    // A program that closed its standard error may have given descriptor 2 to a serial
    // port since: the lines would go out on the line. Then nothing is written.
    if (::fcntl(STDERR_FILENO, F_GETFD) == -1)
    {
        m_iThreshold = kSilent;
        return;
    }
    const char* value = std::getenv(kThresholdVariable);
    if (value == nullptr || *value == '\0')
        return;
    char* end = nullptr;
    long parsed = std::strtol(value, &end, 10);
    if (*end == '\0' && parsed >= 0 && parsed <= 1000)
        m_iThreshold = static_cast<int>(parsed);
}

void Logger::Log(int level, const char* format, ...)
{
    if (level > m_iThreshold || format == nullptr)
        return;

    // The whole line goes out in one write(), so lines from several threads never mix.
    char line[1024];
    int head = std::snprintf(line, sizeof line, "%s %d: ", m_szName, level);
    if (head < 0)
        return;
    size_t used = static_cast<size_t>(head) < sizeof line ? static_cast<size_t>(head) : sizeof line - 1;

    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    int body = std::vsnprintf(line + used, sizeof line - used, format, args);
    va_end(args);
    if (body < 0)
        return;
    used += static_cast<size_t>(body);
    if (used > sizeof line - 2)
        used = sizeof line - 2; // a longer message is cut
    line[used++] = '\n';

    const char* p = line;
    while (used > 0)
    {
        ssize_t n = ::write(STDERR_FILENO, p, used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        used -= static_cast<size_t>(n);
    }
}

} // namespace Kest

void Sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    struct timespec left = {};
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // Sleep the whole span even when a signal interrupts it.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR)
    {
    }
}
