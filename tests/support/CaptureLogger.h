// SPDX-License-Identifier: MIT
// A Kest::Logger subclass that keeps every line it is given, installed as the
// process-wide logger before any port is opened.
#ifndef CSERIALPORT_TESTS_CAPTURELOGGER_H
#define CSERIALPORT_TESTS_CAPTURELOGGER_H

#include "kest/Logger.h"

#include <mutex>
#include <string>
#include <vector>

struct LogLine
{
    int level;
    std::string format;
    std::string text;
};

class CaptureLogger : public Kest::Logger
{
public:
    CaptureLogger() : Kest::Logger("capture") {}
    void Log(int level, const char* format, ...) override;

    // The installed capture logger (installs it on first use).
    static CaptureLogger& Installed();

    std::vector<LogLine> Lines();
    void Clear();
    // While false, lines are dropped rather than kept (a soak would pile them up).
    void Keep(bool keep);
    // Waits up to `seconds` for a line with this format to arrive.
    bool WaitFor(const std::string& format, double seconds);

private:
    std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    bool m_keep = true;
};

#endif // CSERIALPORT_TESTS_CAPTURELOGGER_H
