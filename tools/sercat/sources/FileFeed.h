// SPDX-License-Identifier: MIT
// Ctrl-] f: a file that goes out through the output as it is, a piece at a time as the
// device takes it, at the output's pace; Ctrl-C cancels it.
#ifndef SERCAT_SOURCES_FILEFEED_H
#define SERCAT_SOURCES_FILEFEED_H

#include "session/Port.h"
#include "session/Source.h"

#include <cstddef>
#include <string>

namespace sercat
{

class CFileFeed : public CSource
{
public:
    explicit CFileFeed(CPort& port) : m_port(port) {}

    // The file, read whole now (it has been checked).
    void Begin(const std::string& name);
    void Cancel();
    bool Running() const { return !m_sLeft.empty(); }

    void Prepare(CWaits& waits) override;
    void Ready(const CWaits&) override {}

private:
    CPort& m_port;
    std::string m_sLeft; // what is still to go of the file
    std::string m_sName;
    std::size_t m_uSize = 0;
};

} // namespace sercat

#endif // SERCAT_SOURCES_FILEFEED_H
