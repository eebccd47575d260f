// SPDX-License-Identifier: MIT
#include "Receiver.h"

#include "Framing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace sercat
{
namespace transfer
{

namespace
{

const unsigned char kReceiverCancel[] = {kCan, kCan, kCan, kCan, kCan, kCan, kCan, kCan};
// A start is sent again after this long without a block; XMODEM turns from C to NAK
// (for senders that know only the checksum) after kCrcStarts of them.
constexpr int kStartEveryMs = 3000;
constexpr int kCrcStarts = 4;
// The most one block's bytes may lag behind each other.
constexpr int kByteGapMs = 1000;
// A file's end comes alone, the sender waiting for its answer: an EOT followed by more
// within this long is a damaged block's first byte. What follows is dropped until the
// line has been quiet this long (kQuietMostMs at most).
constexpr int kQuietMs = 100;
constexpr int kQuietMostMs = 2000;

using Clock = std::chrono::steady_clock;

class CReceiver
{
public:
    CReceiver(CLink& link, const CReceiveSetup& setup, CSink& sink, CProgressView* view)
        : m_link(link), m_setup(setup), m_sink(sink), m_pView(view)
    {
    }
    CResult Run();

private:
    enum eRead
    {
        eReadBlock,
        eReadEot,
        eReadTimeOut,
        eReadBad, // damaged or cut short: what followed was dropped
        eReadStop // m_result says why
    };
    // The next block or EOT, by the deadline: what the device sends meanwhile does not
    // move it.
    eRead readBlock(Clock::time_point deadline);
    // An EOT came: whether it came alone, or a damaged block's bytes follow.
    eRead loneEot();
    // The user's cancel or the device's end, met while reading.
    eRead linkEnded(CLink::eGot got);
    // Until the first block comes, sending the start now and then; false when none came.
    eRead firstBlock(int timeoutMs);
    bool receiveData(bool header);
    bool receiveHeader(bool& batchEnd);
    bool deliver();
    bool stop(eOutcome outcome, const std::string& message);
    bool cancel(const std::string& message);
    void sendByte(unsigned char byte) { m_link.Send(&byte, 1); }
    void show()
    {
        if (m_pView != nullptr)
            m_pView->Update(m_result.progress);
    }

    CLink& m_link;
    const CReceiveSetup& m_setup;
    CSink& m_sink;
    CProgressView* m_pView;
    CResult m_result;
    eCheck m_eCheck = eCheckCrc;
    unsigned char m_uStart = kCrcStart;
    bool m_bOpen = false;
    // The last block read.
    unsigned char m_uNumber = 0;
    std::size_t m_uLength = 0;
    unsigned char m_aTail[2 + kLongBlock + 2] = {};
};

bool CReceiver::stop(eOutcome outcome, const std::string& message)
{
    m_result.outcome = outcome;
    m_result.message = message;
    if (m_bOpen)
    {
        std::string ignored;
        m_sink.Close(false, ignored);
        m_bOpen = false;
    }
    return false;
}

bool CReceiver::cancel(const std::string& message)
{
    m_link.Send(kReceiverCancel, sizeof kReceiverCancel);
    return stop(eFailed, message);
}

CReceiver::eRead CReceiver::linkEnded(CLink::eGot got)
{
    if (got == CLink::eGotCancel)
    {
        m_link.Send(kReceiverCancel, sizeof kReceiverCancel);
        stop(eCancelledByUser, "cancelled");
    }
    else
        stop(eFailed, "the device went away");
    return eReadStop;
}

CReceiver::eRead CReceiver::loneEot()
{
    const Clock::time_point most = m_link.After(kQuietMostMs);
    bool alone = true;
    for (;;)
    {
        unsigned char byte = 0;
        const CLink::eGot got = m_link.Receive(byte, std::min(kQuietMs, m_link.MsUntil(most)));
        if (got == CLink::eGotCancel || got == CLink::eGotGone)
            return linkEnded(got);
        if (got == CLink::eGotTimeOut)
            break;
        alone = false;
    }
    m_link.Purge();
    return alone ? eReadEot : eReadBad;
}

CReceiver::eRead CReceiver::readBlock(Clock::time_point deadline)
{
    bool lastCan = false;
    for (;;)
    {
        unsigned char header = 0;
        const int left = m_link.MsUntil(deadline);
        // After a CAN, its second is waited for even past the deadline.
        CLink::eGot got = lastCan    ? m_link.Receive(header, kByteGapMs)
                          : left > 0 ? m_link.Receive(header, left)
                                     : CLink::eGotTimeOut;
        if (got == CLink::eGotTimeOut)
            return eReadTimeOut;
        if (got == CLink::eGotCancel || got == CLink::eGotGone)
            return linkEnded(got);
        if (header == kCan && lastCan)
        {
            stop(eCancelledByPeer, "the sender cancelled");
            return eReadStop;
        }
        lastCan = header == kCan;
        if (header == kEot)
            return loneEot();
        m_uLength = BlockLength(header);
        if (m_uLength == 0)
        {
            if (header != kCan)
                m_link.NotOurs(header); // text between blocks, or before the first
            continue;
        }
        const std::size_t tail = BlockTail(m_uLength, m_eCheck);
        if (m_link.ReceiveSome(m_aTail, tail, kByteGapMs, got) != tail)
        {
            if (got == CLink::eGotCancel || got == CLink::eGotGone)
                return linkEnded(got);
            m_link.Purge();
            return eReadBad;
        }
        if (CheckBlock(m_aTail, m_uLength, m_eCheck, m_uNumber) != eBlockGood)
        {
            m_link.Purge();
            return eReadBad;
        }
        return eReadBlock;
    }
}

CReceiver::eRead CReceiver::firstBlock(int timeoutMs)
{
    const Clock::time_point end = m_link.After(timeoutMs);
    for (int starts = 0; m_link.MsUntil(end) > 0; ++starts)
    {
        if (m_setup.protocol == eXmodem && starts == kCrcStarts)
            m_uStart = kNak;
        m_eCheck = m_uStart == kNak ? eCheckSum : eCheckCrc;
        if (m_pView != nullptr)
            m_pView->Waiting("the sender to start", timeoutMs - m_link.MsUntil(end), timeoutMs);
        sendByte(m_uStart);
        const eRead read = readBlock(std::min(end, m_link.After(kStartEveryMs)));
        if (read != eReadTimeOut && read != eReadBad)
            return read;
    }
    return eReadTimeOut;
}

bool CReceiver::deliver()
{
    CProgress& progress = m_result.progress;
    std::uint64_t take = m_uLength;
    if (progress.sizeKnown)
    {
        if (progress.bytes >= progress.size)
            return cancel("the sender sent more than the " + std::to_string(progress.size) + " bytes it announced");
        take = std::min<std::uint64_t>(take, progress.size - progress.bytes);
    }
    const bool overLimit = progress.bytes + take > m_setup.limit;
    if (overLimit)
        take = m_setup.limit - progress.bytes;
    std::string error;
    if (!m_sink.Write(m_aTail + 2, static_cast<std::size_t>(take), error))
        return cancel(error);
    progress.bytes += take;
    progress.total += take;
    ++progress.blocks;
    show();
    if (overLimit)
        return cancel("cut off at the limit of " + std::to_string(m_setup.limit) + " bytes");
    return true;
}

bool CReceiver::receiveData(bool header)
{
    unsigned char expected = 1;
    int errors = 0;
    bool any = false;
    bool endOnce = false; // an EOT came, and was answered with NAK
    const CProgress& progress = m_result.progress;
    for (;;)
    {
        const bool starting = !header && !any && !endOnce;
        const eRead read = starting ? firstBlock(m_setup.startMs) : readBlock(m_link.After(kAnswerMs));
        if (read == eReadStop)
            return false;
        if (starting && read == eReadTimeOut)
            return stop(eFailed, "the sender did not start");
        // An end is taken when it comes twice: one damaged byte can look like it once.
        if (read == eReadEot && !endOnce)
        {
            endOnce = true;
            sendByte(kNak);
            continue;
        }
        if (read == eReadEot)
        {
            if (progress.sizeKnown && progress.bytes < progress.size)
                return cancel(ShownName(progress.file) + ": the sender ended it after " +
                              std::to_string(progress.bytes) + " of the " + std::to_string(progress.size) +
                              " bytes it announced");
            sendByte(kAck);
            std::string error;
            m_bOpen = false;
            if (!m_sink.Close(true, error))
                return stop(eFailed, error);
            ++m_result.files;
            return true;
        }
        if (read == eReadBlock)
            endOnce = false;
        if (read == eReadBlock && m_uNumber == expected)
        {
            if (!deliver())
                return false;
            sendByte(kAck);
            ++expected;
            errors = 0;
            any = true;
            continue;
        }
        if (read == eReadBlock && m_uNumber == static_cast<unsigned char>(expected - 1))
        {
            // Our ACK was lost: the block again (block 0 again, in YMODEM, before any data).
            sendByte(kAck);
            if (header && !any)
                sendByte(kCrcStart);
            continue;
        }
        if (read == eReadBlock)
            return cancel("block " + std::to_string(m_uNumber) + " came where block " + std::to_string(expected) +
                          " was due");
        if (++errors > kRetries)
            return cancel("too many damaged blocks or time-outs");
        ++m_result.progress.retries;
        show();
        sendByte(header && !any ? kCrcStart : kNak);
    }
}

bool CReceiver::receiveHeader(bool& batchEnd)
{
    if (m_result.files > 0)
        sendByte(kCrcStart); // the next file's name, or the batch's end
    for (int errors = 0;; ++errors)
    {
        const eRead read = m_result.files == 0 ? firstBlock(m_setup.startMs) : readBlock(m_link.After(kAnswerMs));
        if (read == eReadStop)
            return false;
        if (read == eReadEot && m_result.files > 0)
        {
            sendByte(kAck); // the last file's EOT again: our ACK was lost
            sendByte(kCrcStart);
            continue;
        }
        if (read == eReadBlock && m_uNumber == 0)
            break;
        if (m_result.files == 0 && read == eReadTimeOut)
            return stop(eFailed, "the sender did not start");
        if (read == eReadBlock)
            return cancel("block " + std::to_string(m_uNumber) + " came where block 0 (a file's name) was due");
        if (errors >= kRetries)
            return cancel("no file's name after " + std::to_string(kRetries) + " tries");
        sendByte(kCrcStart);
    }
    CFileHeader file;
    const eHeader kind = ParseHeaderData(m_aTail + 2, m_uLength, file);
    if (kind == eHeaderBad)
        return cancel("block 0 holds no name and size");
    batchEnd = kind == eHeaderBatchEnd;
    if (batchEnd)
    {
        sendByte(kAck);
        return true;
    }
    const std::string name = SafeFileName(file.name);
    if (name.empty())
        return cancel("refused the file name '" + ShownName(file.name) + "'");
    if (file.sizeKnown && file.size > m_setup.limit)
        return cancel(ShownName(name) + ": " + std::to_string(file.size) + " bytes announced, more than the limit of " +
                      std::to_string(m_setup.limit));
    std::string error;
    if (!m_sink.Open(name, error))
        return cancel(error);
    m_bOpen = true;
    CProgress& progress = m_result.progress;
    progress.file = name;
    progress.bytes = 0;
    progress.size = file.size;
    progress.sizeKnown = file.sizeKnown;
    show();
    sendByte(kAck);
    sendByte(kCrcStart);
    return true;
}

CResult CReceiver::Run()
{
    if (m_setup.protocol == eXmodem)
    {
        std::string error;
        if (!m_sink.Open(std::string(), error))
        {
            stop(eFailed, error);
            return m_result;
        }
        m_bOpen = true;
        if (receiveData(false))
            m_result.outcome = eDone;
        return m_result;
    }
    for (;;)
    {
        bool batchEnd = false;
        if (!receiveHeader(batchEnd))
            return m_result;
        if (batchEnd)
            break;
        if (!receiveData(true))
            return m_result;
    }
    m_result.outcome = eDone;
    return m_result;
}

} // namespace

CResult Receive(CLink& link, const CReceiveSetup& setup, CSink& sink, CProgressView* view)
{
    CReceiver receiver(link, setup, sink, view);
    return receiver.Run();
}

} // namespace transfer
} // namespace sercat
