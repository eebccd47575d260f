// SPDX-License-Identifier: MIT
// sercat's logger for the library's lines.
#ifndef SERCAT_TOOLLOGGER_H
#define SERCAT_TOOLLOGGER_H

#include "kest/Logger.h"

#include <mutex>
#include <string>

namespace sercat
{

// Receives the library's lines: shows them with -v, and keeps the last failure.
class CToolLogger : public Kest::Logger
{
public:
    explicit CToolLogger(bool verbose) : Kest::Logger("sercat"), m_bVerbose(verbose) {}
    void Log(int level, const char* format, ...) override;
    std::string LastFailure();

private:
    bool m_bVerbose;
    std::mutex m_mutex;
    std::string m_sLastFailure;
};

} // namespace sercat

#endif // SERCAT_TOOLLOGGER_H
