// SPDX-License-Identifier: MIT
// One byte damaged on the line between sercat's YMODEM sender and its receiver, at each
// position of the last block in turn: the file arrives whole, or the receive fails with
// its reason and leaves no file, never a short file taken as whole; nor does the sender
// report success for a receive that failed. Both ends run in-process, joined by a line
// in memory, so that the 133 transfers cost threads, not processes (on the emulated
// boards too).
#include "support/Files.h"
#include "transfer/FileSink.h"
#include "transfer/Receiver.h"
#include "transfer/Sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sercat::transfer;

namespace
{

// The line: a queue each way, one byte towards the receiver damaged on its way. Once
// either end has finished, the other finds the device gone when its queue is empty.
struct CLine
{
    long damageAt = -1;
    unsigned char damage = 0; // XORed into that byte
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<unsigned char> toReceiver, toSender;
    long sentTowardsReceiver = 0;
    bool over = false;
};

class CEnd : public CLink
{
public:
    CEnd(CLine& line, bool sender) : m_line(line), m_bSender(sender) {}
    bool Send(const unsigned char* data, std::size_t size) override
    {
        const std::lock_guard<std::mutex> lock(m_line.mutex);
        for (std::size_t i = 0; i < size; ++i)
        {
            unsigned char byte = data[i];
            if (m_bSender && m_line.sentTowardsReceiver++ == m_line.damageAt)
                byte ^= m_line.damage;
            (m_bSender ? m_line.toReceiver : m_line.toSender).push_back(byte);
        }
        m_line.changed.notify_all();
        return true;
    }
    eGot Receive(unsigned char& byte, int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_line.mutex);
        std::deque<unsigned char>& queue = m_bSender ? m_line.toSender : m_line.toReceiver;
        if (!m_line.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return !queue.empty() || m_line.over; }))
            return eGotTimeOut;
        if (queue.empty())
            return eGotGone;
        byte = queue.front();
        queue.pop_front();
        return eGotByte;
    }
    void Purge() override
    {
        const std::lock_guard<std::mutex> lock(m_line.mutex);
        (m_bSender ? m_line.toSender : m_line.toReceiver).clear();
    }
    void Finish()
    {
        const std::lock_guard<std::mutex> lock(m_line.mutex);
        m_line.over = true;
        m_line.changed.notify_all();
    }

private:
    CLine& m_line;
    bool m_bSender;
};

std::string made(const char* pattern)
{
    std::string path = pattern;
    if (::mkdtemp(&path[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return path;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(SercatLineDamage, one_damaged_byte_in_the_last_block_never_makes_a_short_file)
{
    // Block 0 (133 bytes) and block 1 (1029) come first; the last is a 128-byte block.
    constexpr long kLastBlock = 133 + 1029;
    constexpr long kPositions = 133;
    const std::string from = made("/tmp/sercat-damage-XXXXXX");
    std::string sent(1024 + 128, '\0');
    std::mt19937 generator(11);
    for (char& c : sent)
        c = static_cast<char>(generator() & 0xff);
    std::ofstream(from + "/f.bin", std::ios::binary) << sent;
    std::atomic<long> nextPosition{0};
    std::vector<std::string> faults(kPositions);
    const auto run = [&] {
        for (long at; (at = nextPosition++) < kPositions;)
        {
            const std::string to = made("/tmp/sercat-damage-XXXXXX");
            CLine line;
            line.damageAt = kLastBlock + at;
            line.damage = at == 0 ? 0x05 : 0x55; // the block's SOH read as EOT; any other byte changed
            CEnd senderEnd(line, true), receiverEnd(line, false);
            CResult sentResult, gotResult;
            std::string leftover;
            std::thread sender([&] {
                CSendSetup setup;
                setup.files = {from + "/f.bin"};
                sentResult = Send(senderEnd, setup, nullptr);
                senderEnd.Finish();
            });
            {
                CFileSink sink(to, true, false, false);
                CReceiveSetup setup;
                gotResult = Receive(receiverEnd, setup, sink, nullptr);
                leftover = sink.Leftover();
            }
            receiverEnd.Finish();
            sender.join();
            const std::vector<std::string> left = dirNames(to);
            const bool got = gotResult.outcome == eDone;
            std::string& fault = faults[static_cast<std::size_t>(at)];
            if (got && !(left.size() == 1 && contents(to + "/f.bin") == sent))
                fault = "received with success, but not whole";
            else if (!got && (!left.empty() || gotResult.message.empty()))
                fault = "failed, but left a file or gave no reason";
            else if (sentResult.outcome == eDone && !got)
                fault = "the sender reported success";
            if (!fault.empty())
                fault += " (receiver: " + gotResult.message + "; sender: " + sentResult.message + ")";
            for (const std::string& name : left)
                ::unlink((to + "/" + name).c_str());
            ::rmdir(to.c_str());
        }
    };
    std::vector<std::thread> runners;
    for (int i = 0; i < 16; ++i) // mostly waiting: many at a time
        runners.emplace_back(run);
    for (std::thread& runner : runners)
        runner.join();
    ::unlink((from + "/f.bin").c_str());
    ::rmdir(from.c_str());
    for (long at = 0; at < kPositions; ++at)
        EXPECT_EQ(faults[static_cast<std::size_t>(at)], "") << "byte " << at << " of the last block damaged";
}
