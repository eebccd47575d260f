// SPDX-License-Identifier: MIT
// Sends files by XMODEM or YMODEM. The receiver's first byte chooses the check: NAK for
// the checksum (and 128-byte blocks), C for CRC-16 (and 1 KiB blocks, 128 bytes for a
// short end, unless blockSize asks for 128 throughout). Every block waits for its ACK,
// and is sent again on NAK or after ten seconds of silence, ten times at most; CAN CAN
// ends the transfer at once, and a cancel from the user sends CANs.
#ifndef SERCAT_TRANSFER_SENDER_H
#define SERCAT_TRANSFER_SENDER_H

#include "Link.h"
#include "Transfer.h"

#include <string>
#include <vector>

namespace sercat
{
namespace transfer
{

struct CSendSetup
{
    eProtocol protocol = eYmodem;
    std::vector<std::string> files; // XMODEM: exactly one
    std::size_t blockSize = 1024;   // 1024 or 128 (with CRC; the checksum is always 128)
    int startMs = kStartMs;         // how long to wait for the receiver to start
    // The receiver's start (C or NAK) when it came before the sender began (shown on the
    // screen, just before the transfer's key or step); -1 when the sender waits for it.
    int startByte = -1;
};

CResult Send(CLink& link, const CSendSetup& setup, CProgressView* view);

} // namespace transfer
} // namespace sercat

#endif // SERCAT_TRANSFER_SENDER_H
