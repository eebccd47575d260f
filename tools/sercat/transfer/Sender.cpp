// SPDX-License-Identifier: MIT
#include "Sender.h"

#include "Framing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sercat
{
namespace transfer
{

namespace
{

// How long a C after block 0's ACK is waited for, and an answer to the batch's end.
constexpr int kDataStartMs = 200;
constexpr int kBatchEndMs = 2000;
// How long the line must be quiet before a block is sent again or a YMODEM name block
// answers its start, and the longest that wait may take on a line that keeps talking.
constexpr int kSettleMs = 250;
constexpr int kSettleMostMs = 1000;
// How long the answer to a file's end (EOT) is waited for, before it is sent once more
// and then taken as done: the receiver holds every block by then.
constexpr int kFileEndMs = 3000;

// What the user's cancel sends: more CANs than a receiver needs, then as many
// backspaces, which a receiver that had stopped listening shows as nothing.
const unsigned char kSenderCancel[] = {kCan, kCan, kCan, kCan, kCan, kCan, kCan, kCan, 8, 8, 8, 8, 8, 8, 8, 8};

// A file opened for sending, closed at the end.
class CFile
{
public:
    explicit CFile(const std::string& path) : m_iFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~CFile()
    {
        if (m_iFd >= 0)
            ::close(m_iFd);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    int Fd() const { return m_iFd; }

private:
    int m_iFd;
};

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class CSender
{
public:
    CSender(CLink& link, const CSendSetup& setup, CProgressView* view) : m_link(link), m_setup(setup), m_pView(view) {}
    CResult Run();

private:
    enum eAnswer
    {
        eAnswerAck,
        eAnswerStop // m_result says why
    };
    // Waits for the receiver's start (C or NAK), which also chooses the check.
    bool waitStart(int timeoutMs);
    // Waits for the line to be quiet, dropping what comes meanwhile. A receiver may
    // clear its input right after it asks for something (lrzsz's do, after each byte
    // they write), throwing away what was sent at once.
    bool settle();
    // Sends one block (or EOT) until it is acknowledged, waiting answerMs for each
    // answer; after doneAfterUnanswered waits with no answer at all (0: never), it is
    // taken as acknowledged.
    bool sendUntilAcknowledged(const std::string& bytes, bool counted, int answerMs = kAnswerMs,
                               int doneAfterUnanswered = 0);
    bool sendFile(const std::string& path, bool header);
    // After block 0: the C that may follow its ACK, taken when it comes soon.
    bool takeDataStart();
    bool stop(eOutcome outcome, const std::string& message);
    bool cancel(const std::string& message);
    // The user's cancel (the receiver is told) or the device's end, met while waiting.
    bool linkEnded(CLink::eGot got);
    void show()
    {
        if (m_pView != nullptr)
            m_pView->Update(m_result.progress);
    }
    // A CAN was the last byte: a second one ends the transfer.
    bool secondCan(unsigned char byte);
    // A byte that is no answer goes to the link's text of the far end.
    void notOurs(unsigned char byte);

    CLink& m_link;
    CSendSetup m_setup; // a copy: its start byte is taken once
    CProgressView* m_pView;
    CResult m_result;
    eCheck m_eCheck = eCheckCrc;
    bool m_bLastCan = false;
};

// The receiver's answers are the protocol's; any other byte is the far end's text.
void CSender::notOurs(unsigned char byte)
{
    if (byte != kAck && byte != kNak && byte != kCrcStart && byte != kCan)
        m_link.NotOurs(byte);
}

bool CSender::stop(eOutcome outcome, const std::string& message)
{
    m_result.outcome = outcome;
    m_result.message = message;
    return false;
}

bool CSender::cancel(const std::string& message)
{
    m_link.Send(kSenderCancel, sizeof kSenderCancel);
    return stop(eFailed, message);
}

bool CSender::linkEnded(CLink::eGot got)
{
    if (got == CLink::eGotGone)
        return stop(eFailed, "the device went away");
    m_link.Send(kSenderCancel, sizeof kSenderCancel);
    return stop(eCancelledByUser, "cancelled");
}

bool CSender::secondCan(unsigned char byte)
{
    const bool second = byte == kCan && m_bLastCan;
    m_bLastCan = byte == kCan;
    return second;
}

bool CSender::waitStart(int timeoutMs)
{
    if (m_setup.startByte == kCrcStart || m_setup.startByte == kNak)
    {
        // Taken once, for the first file.
        m_eCheck = m_setup.startByte == kNak ? eCheckSum : eCheckCrc;
        m_setup.startByte = -1;
        return true;
    }
    // One deadline: a device that keeps talking does not stretch it. The wait is shown
    // each second.
    const auto deadline = m_link.After(timeoutMs);
    int shown = -1;
    for (int left = timeoutMs; left > 0; left = m_link.MsUntil(deadline))
    {
        const int waited = timeoutMs - left;
        if (m_pView != nullptr && m_result.progress.blocks == 0 && waited / 1000 != shown)
        {
            shown = waited / 1000;
            m_pView->Waiting("the receiver to start (C or NAK)", waited, timeoutMs);
        }
        unsigned char byte = 0;
        const CLink::eGot got = m_link.Receive(byte, std::min(left, 1000 - waited % 1000));
        if (got == CLink::eGotCancel || got == CLink::eGotGone)
            return linkEnded(got);
        if (got == CLink::eGotTimeOut)
            continue;
        if (secondCan(byte))
            return stop(eCancelledByPeer, "the receiver cancelled");
        if (byte == kCrcStart || byte == kNak)
        {
            m_eCheck = byte == kNak ? eCheckSum : eCheckCrc;
            return true;
        }
        notOurs(byte);
    }
    return stop(eFailed, "the receiver did not start (no C or NAK in " + std::to_string(timeoutMs / 1000) + " s)");
}

bool CSender::settle()
{
    const auto deadline = m_link.After(kSettleMostMs);
    for (int left = kSettleMostMs; left > 0; left = m_link.MsUntil(deadline))
    {
        unsigned char byte = 0;
        const CLink::eGot got = m_link.Receive(byte, std::min(kSettleMs, left));
        if (got == CLink::eGotCancel || got == CLink::eGotGone)
            return linkEnded(got);
        if (got == CLink::eGotTimeOut)
            return true;
        if (secondCan(byte))
            return stop(eCancelledByPeer, "the receiver cancelled");
        notOurs(byte);
    }
    m_link.Purge();
    return true;
}

bool CSender::sendUntilAcknowledged(const std::string& bytes, bool counted, int answerMs, int doneAfterUnanswered)
{
    int unanswered = 0;
    // A receiver may NAK a file's first end on purpose, taking an end only when it comes
    // twice (sercat does, and lrzsz's rb after a doubtful one): no retry.
    const bool end = bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) == kEot;
    bool endNaked = false;
    for (int attempt = 0; attempt <= kRetries; ++attempt)
    {
        if (attempt > 0)
        {
            if (!(end && attempt == 1 && endNaked))
                ++m_result.progress.retries;
            show();
            if (!settle()) // the rest of what the receiver said about the last try
                return false;
        }
        if (!m_link.Send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            return stop(eFailed, "the device went away");
        m_bLastCan = false;
        // One deadline for each wait: noise from the far end does not stretch it.
        const auto deadline = m_link.After(answerMs);
        bool answered = false;
        while (!answered)
        {
            unsigned char byte = 0;
            const int left = m_link.MsUntil(deadline);
            const CLink::eGot got = left > 0 ? m_link.Receive(byte, left) : CLink::eGotTimeOut;
            if (got == CLink::eGotCancel || got == CLink::eGotGone)
                return linkEnded(got);
            if (got == CLink::eGotTimeOut)
                break; // sent again
            if (secondCan(byte))
                return stop(eCancelledByPeer, "the receiver cancelled");
            if (byte == kAck)
            {
                if (counted)
                    ++m_result.progress.blocks;
                return true;
            }
            // A receiver in CRC mode may ask again with C (U-Boot does); anything else
            // (noise) is no answer.
            answered = byte == kNak || byte == kCrcStart;
            endNaked = byte == kNak;
            notOurs(byte);
        }
        if (!answered && ++unanswered == doneAfterUnanswered)
            return true;
    }
    return cancel("no acknowledgement after " + std::to_string(kRetries) + " retries");
}

bool CSender::takeDataStart()
{
    unsigned char byte = 0;
    if (m_link.Receive(byte, kDataStartMs) != CLink::eGotByte)
        return true;
    if (byte != kCan)
    {
        notOurs(byte);
        return true;
    }
    if (m_link.Receive(byte, 1000) == CLink::eGotByte && byte == kCan)
        return stop(eCancelledByPeer, "the receiver cancelled");
    return true;
}

bool CSender::sendFile(const std::string& path, bool header)
{
    CFile file(path);
    struct stat status = {};
    if (file.Fd() < 0 || ::fstat(file.Fd(), &status) != 0)
        return cancel(path + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return cancel(path + ": not a regular file");
    CProgress& progress = m_result.progress;
    progress.file = baseName(path);
    progress.bytes = 0;
    progress.size = static_cast<std::uint64_t>(status.st_size);
    progress.sizeKnown = true;
    if (header)
    {
        const std::string data = MakeHeaderData(progress.file, progress.size);
        const std::string block =
            MakeBlock(0, reinterpret_cast<const unsigned char*>(data.data()), data.size(), data.size(), m_eCheck);
        if (!sendUntilAcknowledged(block, false))
            return false;
        // A receiver may ask for the data with a new start (lrzsz does); others, U-Boot
        // among them, wait for it at once, and send their start only when that times out.
        if (progress.size > 0 && !takeDataStart())
            return false;
    }
    show();
    unsigned char number = 1;
    std::string data(kLongBlock, '\0');
    for (;;)
    {
        const ssize_t n = ::read(file.Fd(), &data[0],
                                 m_setup.blockSize == kShortBlock || m_eCheck == eCheckSum ? kShortBlock : kLongBlock);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cancel(path + ": " + std::strerror(errno));
        if (n == 0)
            break;
        std::size_t size = static_cast<std::size_t>(n);
        // A short end goes in 128-byte blocks: less padding to send.
        std::size_t length = size > kShortBlock ? kLongBlock : kShortBlock;
        for (std::size_t at = 0; at < size; at += length)
        {
            const std::size_t part = std::min(size - at, length);
            const std::string block =
                MakeBlock(number, reinterpret_cast<const unsigned char*>(data.data()) + at, part, length, m_eCheck);
            if (!sendUntilAcknowledged(block, true))
                return false;
            ++number;
            progress.bytes += part;
            progress.total += part;
            show();
        }
    }
    // Every block has been acknowledged: the receiver holds the whole file, and what is
    // left is its word that it took the end. An XMODEM receiver may leave as it answers
    // and that word be lost on the way (lrzsz's rx drains and flushes its tty as it exits,
    // which on a pty throws away an ACK the other side has not read yet), or a console may
    // answer with its prompt. So its end, met twice with no answer (silence, or text), is
    // taken as done: sent once more and not again, since a receiver that has gone hands
    // its bytes to whatever reads the line next, a shell among them. A NAK (or C) is an
    // answer: the end is sent again, up to the retries. A YMODEM receiver stays in the
    // protocol after the end, waiting for the next file's name: an end sent again early
    // would reach it there, so it waits as long as a block.
    const std::string eot(1, static_cast<char>(kEot));
    if (!(m_setup.protocol == eXmodem ? sendUntilAcknowledged(eot, false, kFileEndMs, 2)
                                      : sendUntilAcknowledged(eot, false)))
        return false;
    ++m_result.files;
    return true;
}

CResult CSender::Run()
{
    if (m_setup.protocol == eXmodem)
    {
        if (waitStart(m_setup.startMs) && sendFile(m_setup.files.front(), false))
            m_result.outcome = eDone;
        return m_result;
    }
    int startMs = m_setup.startMs;
    for (const std::string& path : m_setup.files)
    {
        if (!waitStart(startMs) || !settle() || !sendFile(path, true))
            return m_result;
        startMs = kAnswerMs; // the next file's start comes right after the last one's end
    }
    // The empty block 0 ends the batch. Every file has been acknowledged by then: a
    // receiver that leaves at once (lrzsz's rb may, its ACK lost as it goes) has
    // everything, so silence after it is no failure; a NAK still has it sent again.
    // It goes out on a quiet line only: one thrown away by a receiver that cleared its
    // input after asking would leave that receiver waiting for it while sercat ends.
    if (!waitStart(kAnswerMs))
        return m_result;
    const std::string data = MakeHeaderData(std::string(), 0);
    const std::string end =
        MakeBlock(0, reinterpret_cast<const unsigned char*>(data.data()), data.size(), data.size(), m_eCheck);
    for (int attempt = 0; attempt <= kRetries; ++attempt)
    {
        if (!settle())
            return m_result;
        if (!m_link.Send(reinterpret_cast<const unsigned char*>(end.data()), end.size()))
        {
            stop(eFailed, "the device went away");
            return m_result;
        }
        // One deadline: text from the device meanwhile does not stretch it.
        const auto deadline = m_link.After(kBatchEndMs);
        unsigned char byte = 0;
        CLink::eGot got = CLink::eGotTimeOut;
        for (int left = kBatchEndMs; left > 0; left = m_link.MsUntil(deadline))
        {
            got = m_link.Receive(byte, left);
            if (got != CLink::eGotByte || byte == kAck || byte == kNak || byte == kCan)
                break;
            notOurs(byte);
            got = CLink::eGotTimeOut;
        }
        if (got == CLink::eGotCancel)
            stop(eCancelledByUser, "cancelled");
        else if (got == CLink::eGotByte && byte == kNak)
            continue;
        else
            m_result.outcome = eDone;
        return m_result;
    }
    stop(eFailed, "the receiver refused the batch's end (" + std::to_string(kRetries + 1) + " NAKs)");
    return m_result;
}

} // namespace

CResult Send(CLink& link, const CSendSetup& setup, CProgressView* view)
{
    CSender sender(link, setup, view);
    return sender.Run();
}

} // namespace transfer
} // namespace sercat
