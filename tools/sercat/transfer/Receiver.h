// SPDX-License-Identifier: MIT
// Receives by XMODEM (one file, to a path the user names) or YMODEM (a batch, into a
// directory). What comes from the device is untrusted: a YMODEM name is reduced to its
// last path component, and one that is empty, ".", ".." or holds a control character
// is refused; the sink refuses an existing file; data beyond the size block 0 announced,
// or beyond the limit, is cut off with an error, and a file ended short of its
// announced size is a failure. Each refusal cancels the transfer.
#ifndef SERCAT_TRANSFER_RECEIVER_H
#define SERCAT_TRANSFER_RECEIVER_H

#include "Link.h"
#include "Transfer.h"

#include <cstdint>
#include <string>

namespace sercat
{
namespace transfer
{

// Where received files go.
class CSink
{
public:
    virtual ~CSink() = default;
    // A new file; name is SafeFileName's (YMODEM) or empty (XMODEM). False with error
    // when it cannot be created.
    virtual bool Open(const std::string& name, std::string& error) = 0;
    virtual bool Write(const unsigned char* data, std::size_t size, std::string& error) = 0;
    // The file is complete (or, with complete false, cut short: the sink decides what
    // becomes of it).
    virtual bool Close(bool complete, std::string& error) = 0;
};

struct CReceiveSetup
{
    eProtocol protocol = eYmodem;
    std::uint64_t limit = std::uint64_t{64} << 20; // the most one file may hold
    int startMs = kStartMs;                        // how long to wait for the sender's first block
};

CResult Receive(CLink& link, const CReceiveSetup& setup, CSink& sink, CProgressView* view);

} // namespace transfer
} // namespace sercat

#endif // SERCAT_TRANSFER_RECEIVER_H
