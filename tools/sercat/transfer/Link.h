// SPDX-License-Identifier: MIT
// What a transfer runs over: bytes to the receiver or sender at the far end, bytes from
// it with a time-out, and the user's cancel. The port gives one (PortLink.h); the tests
// and the fuzz target give their own.
#ifndef SERCAT_TRANSFER_LINK_H
#define SERCAT_TRANSFER_LINK_H

#include <chrono>
#include <cstddef>

namespace sercat
{
namespace transfer
{

class CLink
{
public:
    enum eGot
    {
        eGotByte,
        eGotTimeOut,
        eGotCancel, // the user cancelled the transfer
        eGotGone    // the device went away
    };

    virtual ~CLink() = default;
    // Sends every byte; false when the device went away.
    virtual bool Send(const unsigned char* data, std::size_t size) = 0;
    // The next byte from the far end, waiting up to timeoutMs for it.
    virtual eGot Receive(unsigned char& byte, int timeoutMs) = 0;
    // Up to size bytes, as many as come within timeoutMs of each other; the count taken.
    // Stops early on a cancel or the device's end, which got then tells.
    virtual std::size_t ReceiveSome(unsigned char* data, std::size_t size, int timeoutMs, eGot& got)
    {
        std::size_t n = 0;
        got = eGotByte;
        while (n < size && (got = Receive(data[n], timeoutMs)) == eGotByte)
            ++n;
        return n;
    }
    // Drops what has come and not been taken yet.
    virtual void Purge() = 0;
    // A byte that came and is not the protocol's (a sender's text before the first block,
    // a far end that reset and prints its banner): the link may keep it for the screen.
    virtual void NotOurs(unsigned char byte) { (void)byte; }
    // The time the waits' deadlines are reckoned in: the steady clock, or a link's own
    // (the fuzz targets', whose time passes only as their time-outs do).
    virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }
    // A deadline ms from now, and what is left of one (0 once it has passed).
    std::chrono::steady_clock::time_point After(int ms) const { return Now() + std::chrono::milliseconds(ms); }
    int MsUntil(std::chrono::steady_clock::time_point deadline) const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
};

} // namespace transfer
} // namespace sercat

#endif // SERCAT_TRANSFER_LINK_H
