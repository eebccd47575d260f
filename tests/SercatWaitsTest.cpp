// SPDX-License-Identifier: MIT
// The transfers' waits end at a fixed time, however much the far end sends meanwhile:
// run in-process against a device that never stops talking, on a clock of the link's
// own (each byte takes 100 ms of it), so that a minute's wait takes no real minute.
#include "transfer/Framing.h"
#include "transfer/Receiver.h"
#include "transfer/Sender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace sercat::transfer;

namespace
{

// A console that prints forever, after what it sends first at once: a byte every
// 100 ms, none of them the protocol's.
class CChattyLink : public CLink
{
public:
    explicit CChattyLink(std::string first = std::string()) : m_sFirst(std::move(first)) {}
    bool Send(const unsigned char*, std::size_t) override { return true; }
    eGot Receive(unsigned char& byte, int timeoutMs) override
    {
        if (timeoutMs < kByteMs)
        {
            m_now += std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1);
            return eGotTimeOut;
        }
        if (m_uAt < m_sFirst.size())
        {
            byte = static_cast<unsigned char>(m_sFirst[m_uAt++]);
            return eGotByte;
        }
        m_now += std::chrono::milliseconds(kByteMs);
        if (++m_uBytes > kMostBytes)
            return eGotGone; // the wait did not end: stop it here
        byte = 'x';
        return eGotByte;
    }
    void Purge() override {}
    std::chrono::steady_clock::time_point Now() const override { return m_now; }
    double Seconds() const { return std::chrono::duration<double>(m_now.time_since_epoch()).count(); }

private:
    static constexpr int kByteMs = 100;
    static constexpr std::size_t kMostBytes = 100000; // 10,000 s
    std::string m_sFirst;                             // sent before the chatter
    std::size_t m_uAt = 0;
    std::size_t m_uBytes = 0;
    std::chrono::steady_clock::time_point m_now;
};

class CNoSink : public CSink
{
public:
    bool Open(const std::string&, std::string&) override { return true; }
    bool Write(const unsigned char*, std::size_t, std::string&) override { return true; }
    bool Close(bool, std::string&) override { return true; }
};

} // namespace

TEST(SercatWaits, each_wait_ends_on_time_while_the_device_keeps_talking)
{
    char path[] = "/tmp/sercat-waits-XXXXXX"; // a file to send
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);
    const std::string firstBlock =
        MakeBlock(1, reinterpret_cast<const unsigned char*>("data"), 4, kShortBlock, eCheckCrc);
    struct Case
    {
        const char* what;
        bool sending;
        std::string first; // what the device sends before its chatter
        double mostSeconds;
        const char* message;
    };
    const Case cases[] = {
        {"the sender's start, receiving", false, "", 61, "the sender did not start"},
        {"each next block, receiving", false, firstBlock, 11 * 10 + 5, "too many damaged blocks or time-outs"},
        {"the receiver's start, sending", true, "", 61, "the receiver did not start"},
        {"each answer, sending", true, "C", 60 + 11 * 12, "no acknowledgement after 10 retries"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CChattyLink link(c.first);
        CResult result;
        if (c.sending)
        {
            CSendSetup setup;
            setup.protocol = eXmodem;
            setup.files = {path};
            result = Send(link, setup, nullptr);
        }
        else
        {
            CNoSink sink;
            CReceiveSetup setup;
            setup.protocol = eXmodem;
            result = Receive(link, setup, sink, nullptr);
        }
        EXPECT_EQ(result.outcome, eFailed);
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        EXPECT_LT(link.Seconds(), c.mostSeconds);
    }
    ::unlink(path);
}
