// SPDX-License-Identifier: MIT
// Reaching the process-wide logger that the device's programs share.
//
// Every log site is one call:  GetLogger()->Log(level, "CSerialPort::Op ...", values);
// Levels: 1 a failure, 10 progress of opening a port, 35 start and end of a receive thread.
#ifndef CSERIALPORT_LOGGING_LOG_H
#define CSERIALPORT_LOGGING_LOG_H

#include "kest/Logger.h"

#include <cxxabi.h>

namespace cserialport
{

enum eLogLevel
{
    eLogFailure = 1,
    eLogProgress = 10,
    eLogThread = 35
};

// Returns Kest::LoggerWrapper::m_pLogger, creating it first (named "foo", then Init())
// when it is still null. Safe to call from several threads at once: the logger is
// created once, and no caller sees it before Init() has returned.
Kest::Logger* GetLogger();

// Runs one log call, given as a callable, and swallows whatever the logger throws: for
// the receive thread, which must never let an exception out. A logger that throws (one
// that allocates while memory is short, one whose sink failed) costs that line and
// nothing else. The unwinding of pthread_exit and cancellation passes through.
//   LogOrDrop([&] { GetLogger()->Log(eLogFailure, "CSerialPort::... %d", value); });
template <typename LogCall>
void LogOrDrop(LogCall&& logCall)
{
    try
    {
        logCall();
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...) // NOLINT(bugprone-empty-catch): losing the line is the point
    {
    }
}

} // namespace cserialport

#endif // CSERIALPORT_LOGGING_LOG_H
