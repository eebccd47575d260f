// SPDX-License-Identifier: MIT
// sercat's logger for the library's lines.
#ifndef SERCAT_TOOLLOGGER_H
#define SERCAT_TOOLLOGGER_H

#include "kest/Logger.h"

#include <mutex>
#include <string>

namespace sercat
{

// Receives the library's lines: shows them with -v, and keeps the last failure. The path
// the library was given for the device is shown as the user typed it.
class CToolLogger : public Kest::Logger
{
public:
    CToolLogger(bool verbose, const std::string& path, const std::string& typed)
        : Kest::Logger("sercat"), m_bVerbose(verbose), m_sPath(path), m_sTyped(typed)
    {
    }
    void Log(int level, const char* format, ...) override;
    std::string LastFailure();

private:
    bool m_bVerbose;
    const std::string m_sPath, m_sTyped;
    std::mutex m_mutex;
    std::string m_sLastFailure;
};

} // namespace sercat

#endif // SERCAT_TOOLLOGGER_H
