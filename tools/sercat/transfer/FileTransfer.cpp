// SPDX-License-Identifier: MIT
#include "transfer/FileTransfer.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "transfer/FileSink.h"
#include "transfer/Framing.h"
#include "transfer/PortLink.h"
#include "transfer/Sender.h"
#include "view/Terminal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sercat
{

namespace
{

using Clock = std::chrono::steady_clock;

// Runs one send or receive over an open port and turns its outcome into a result line and an exit
// status. RunTransfer builds a CPortLink for the bytes and a CProgressLine for the display, hands
// both to Send or Receive, then words the message from the CResult and what the file sink left
// behind. The helpers format times, rates and counts, and the rate is worked out the same way for
// the updating line and the result.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A KB is 1000 bytes here: 250000 bytes in 20 s give "12.5 KB/s". Zero seconds give 0.0 rather
// than a division by zero.
std::string rate(std::uint64_t bytes, double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KB/s", seconds > 0 ? static_cast<double>(bytes) / 1000.0 / seconds : 0.0);
    return text;
}

// The updating line: at most ten times a second, and only where asked for.
class CProgressLine : public transfer::CProgressView
{
public:
    CProgressLine(const char* protocol, bool show) : m_sProtocol(protocol), m_bShow(show) {}
    void Update(const transfer::CProgress& progress) override
    {
        const Clock::time_point now = Clock::now();
        // The update that reaches the announced size passes the 100 ms limit, so the line does not
        // stop short of 100% when the last blocks come quickly.
        if (!m_bShow ||
            (now - m_last < std::chrono::milliseconds(100) && !(progress.sizeKnown && progress.bytes == progress.size)))
            return;
        m_last = now;
        std::string text = m_sProtocol + " " + transfer::ShownName(progress.file) +
                           (progress.file.empty() ? "" : ": ") + std::to_string(progress.bytes) +
                           (progress.sizeKnown ? "/" + std::to_string(progress.size) : "") + " bytes";
        // Whole percent, rounded down: 1000 of 1500 bytes show 66%. An announced size of 0 is left
        // out, as it would be divided by.
        if (progress.sizeKnown && progress.size > 0)
            text += " (" + std::to_string(progress.bytes * 100 / progress.size) + "%)";
        // The rate takes the running total over the time since this object was made, so it
        // includes the wait for the far end to start, while the byte count before it is the
        // current file's.
        text += ", " + std::to_string(progress.blocks) + " blocks, " + rate(progress.total, secondsSince(m_start)) +
                ", " + std::to_string(progress.retries) + " retries";
        CConsole::Get().Progress(text);
    }
    void Waiting(const std::string& what, int waitedMs, int timeoutMs) override
    {
        if (m_bShow)
            CConsole::Get().Progress(m_sProtocol + ": waiting for " + what + ", " + std::to_string(waitedMs / 1000) +
                                     " of " + std::to_string(timeoutMs / 1000) + " s; Ctrl-C cancels");
    }
    double Seconds() const { return secondsSince(m_start); }

private:
    std::string m_sProtocol;
    bool m_bShow;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last;
};

std::string retries(unsigned int count)
{
    return std::to_string(count) + (count == 1 ? " retry" : " retries");
}

} // namespace

int RunTransfer(CDevice& port, const CTransferSetup& options, const CTransferRequest& request, CTransferEnd* end)
{
    using namespace transfer;
    // The mode must be one of the four real ones: whatever is not a send is run as a receive, and
    // whatever is not XMODEM as YMODEM.
    const bool sending = request.mode == eSendXmodem || request.mode == eSendYmodem;
    const eProtocol protocol = request.mode == eSendXmodem || request.mode == eReceiveXmodem ? eXmodem : eYmodem;
    CPortLink link(port, request.keysFd, options.escape);
    CProgressLine line(ProtocolName(protocol), request.showProgress);
    // Held until the transfer has returned, since CPortLink looks at CRawTerminal::Interrupted()
    // between its reads and ends the protocol in order on a cancel.
    CRawTerminal::HoldInterrupts(true);
    CResult result;
    std::string partial; // what became of a file received in part
    if (sending)
    {
        CSendSetup setup;
        setup.protocol = protocol;
        setup.files = request.files;
        setup.blockSize = options.blockSize;
        setup.startByte = request.startByte;
        result = Send(link, setup, &line);
    }
    else
    {
        CReceiveSetup setup;
        setup.protocol = protocol;
        setup.limit = options.maxSize;
        CFileSink sink(request.target, protocol == eYmodem, options.overwrite, options.keepPartial);
        result = Receive(link, setup, sink, &line);
        // Copied while the sink still exists; the message that uses it is built after this block.
        partial = sink.Leftover();
    }
    CRawTerminal::HoldInterrupts(false);
    if (end != nullptr)
    {
        // Asked for only after the transfer has ended, so that bytes read behind its last answer
        // are included.
        end->notOurs = link.NotTheProtocols();
        end->lastBytes = link.LastBytes();
        end->failure = result.outcome == eDone ? "" : result.message;
    }

    // Read once, so the elapsed time and the rate in the message agree.
    const double seconds = line.Seconds();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    const std::string what = std::to_string(result.files) + (result.files == 1 ? " file, " : " files, ") +
                             std::to_string(result.progress.total) + " bytes";
    std::string text = std::string(ProtocolName(protocol)) + ": ";
    // A success reads like "sent 2 files, 3000 bytes in 1.5 s, 2.0 KB/s, 1 retry". A failure
    // counts only the files that were finished, but the bytes of the unfinished one too.
    if (result.outcome == eDone)
        text += std::string(sending ? "sent " : "received ") + what + " in " + elapsed + ", " +
                rate(result.progress.total, seconds) + ", " + retries(result.progress.retries);
    else
        text += (result.outcome == eCancelledByUser ? "" : "failed: ") + result.message + " after " + what +
                (result.progress.file.empty() ? "" : " (in " + ShownName(result.progress.file) + ")") +
                (partial.empty() ? "" : "; " + partial);
    if (result.outcome == eDone)
        CConsole::Get().Note(text);
    else
        CConsole::Get().Say(text);
    return result.outcome == eDone ? eExitOk : eExitTransfer;
}

} // namespace sercat
