// SPDX-License-Identifier: MIT
// The port as the sources see it: what they may send, what they may ask of the line, and
// the hand-over to a transfer. Nothing else of the session reaches them.
#ifndef SERCAT_SESSION_PORT_H
#define SERCAT_SESSION_PORT_H

#include "io/Watch.h"
#include "line/Line.h"
#include "transfer/FileTransfer.h"

#include <cstddef>
#include <string>

namespace sercat
{

class CPort
{
public:
    virtual ~CPort() = default;
    // The device is open and has not hung up: the line and the output may be used.
    virtual bool Connected() const = 0;
    // Whether the output takes more now: a source reads its own input only as fast as
    // the device takes it.
    virtual bool TakesInput() const = 0;
    // Bytes for the device, queued at the output's pace; shown with the local echo.
    virtual void Send(const std::string& bytes) = 0;
    // A file's bytes, queued as they are: not echoed.
    virtual void Feed(const std::string& bytes) = 0;
    // What is queued and not yet handed to the driver.
    virtual std::size_t Unsent() const = 0;
    // Hands the port to a transfer: what was queued goes first, then the reader stops
    // and what comes waits for the transfer. Returns its exit status; end, when given,
    // gets how it ended (what was not the protocol's is shown and watched already).
    virtual int Transfer(CTransferRequest request, CTransferEnd* end) = 0;
    // What the device sent, as it sent it: kept while a script watches, and the last
    // byte always (a transfer's start, seen on the screen before its key).
    virtual CWatch& Received() = 0;
    // A watch of a source's own that gets every byte too. Added before the session runs.
    virtual void AddWatch(CWatch& watch) = 0;
    virtual CLine& Line() = 0;
    // The device's name, as the user typed it.
    virtual const std::string& Device() const = 0;
};

} // namespace sercat

#endif // SERCAT_SESSION_PORT_H
