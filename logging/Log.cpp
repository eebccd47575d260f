// SPDX-License-Identifier: MIT
#include "Log.h"

#include <mutex>

namespace cserialport
{

namespace
{
// m_pLogger is a plain pointer owned by the logging library; every access from this
// library goes through this lock, so creation happens once and is fully seen.
std::mutex s_loggerMutex;
} // namespace

Kest::Logger* GetLogger()
{
    std::lock_guard<std::mutex> lock(s_loggerMutex);
    if (Kest::LoggerWrapper::m_pLogger == nullptr)
    {
        Kest::Logger* logger = new Kest::Logger("foo");
        Kest::LoggerWrapper::m_pLogger = logger;
        logger->Init();
    }
    return Kest::LoggerWrapper::m_pLogger;
}

} // namespace cserialport
