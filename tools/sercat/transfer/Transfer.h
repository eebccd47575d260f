// SPDX-License-Identifier: MIT
// What a sender and a receiver share: the protocol, how far a transfer has come, and how
// it ended.
#ifndef SERCAT_TRANSFER_TRANSFER_H
#define SERCAT_TRANSFER_TRANSFER_H

#include <cstdint>
#include <string>

namespace sercat
{
namespace transfer
{

enum eProtocol
{
    eXmodem, // one file, no name or size
    eYmodem  // a batch of files, each with its name and size in block 0
};

inline const char* ProtocolName(eProtocol protocol)
{
    return protocol == eXmodem ? "XMODEM" : "YMODEM";
}

// The retries the protocols name: ten for one block, and waits of ten seconds for an
// answer; a sender waits a minute for the receiver to start.
constexpr int kRetries = 10;
constexpr int kAnswerMs = 10000;
constexpr int kStartMs = 60000;

struct CProgress
{
    std::string file;        // the file's name, for YMODEM
    std::uint64_t bytes = 0; // of the file's data, taken by the receiver (or received)
    std::uint64_t size = 0;  // the file's size, when known
    bool sizeKnown = false;
    unsigned int blocks = 0;  // blocks of the whole transfer, acknowledged
    unsigned int retries = 0; // of the whole transfer
    std::uint64_t total = 0;  // data bytes of the whole transfer so far
};

class CProgressView
{
public:
    virtual ~CProgressView() = default;
    virtual void Update(const CProgress& progress) = 0;
    // Before the first block: what the transfer waits for ("the receiver to start"), how
    // long it has waited and the most it waits, now and then while it waits.
    virtual void Waiting(const std::string& what, int waitedMs, int timeoutMs)
    {
        (void)what;
        (void)waitedMs;
        (void)timeoutMs;
    }
};

enum eOutcome
{
    eDone,
    eCancelledByUser,
    eCancelledByPeer, // the far end sent CAN CAN
    eFailed           // no answer, too many retries, a refused file, the device gone
};

struct CResult
{
    eOutcome outcome = eFailed;
    std::string message; // what went wrong, for all but eDone
    CProgress progress;  // where it ended
    unsigned int files = 0;
};

} // namespace transfer
} // namespace sercat

#endif // SERCAT_TRANSFER_TRANSFER_H
