// SPDX-License-Identifier: MIT
// The device's end of a pty speaking XMODEM and YMODEM from the test's own side, for the
// tests of sercat's transfers.
#ifndef CSERIALPORT_TESTS_FAREND_H
#define CSERIALPORT_TESTS_FAREND_H

#include "support/Frames.h"
#include "support/Sercat.h"

#include <gtest/gtest.h>

#include <string>

inline const std::string kAck = "\x06";

// The device's end of a pty, speaking the protocol from the test's own side.
class FarEnd
{
public:
    explicit FarEnd(Pty& pty) : m_pty(pty) {}
    // Waits for one of the bytes in `any` and returns it; 0 after `seconds`.
    char Next(const std::string& any, double seconds = 15)
    {
        const Clock::time_point start = Clock::now();
        while (secondsSince(start) < seconds)
        {
            if (m_got.empty())
                m_got = m_pty.Receive(1, std::chrono::milliseconds(100)); // may bring more than one
            while (!m_got.empty())
            {
                const char byte = m_got[0];
                m_got.erase(0, 1);
                if (any.find(byte) != std::string::npos)
                    return byte;
            }
        }
        return 0;
    }
    bool Expect(const std::string& any, double seconds = 15) { return Next(any, seconds) != 0; }
    // The next `size` bytes, fewer when `seconds` pass first.
    std::string Take(std::size_t size, double seconds = 15)
    {
        const Clock::time_point start = Clock::now();
        while (m_got.size() < size && secondsSince(start) < seconds)
            m_got += m_pty.Receive(size - m_got.size(), std::chrono::milliseconds(100));
        std::string taken = m_got.substr(0, size);
        m_got.erase(0, taken.size());
        return taken;
    }
    void Block(unsigned char number, const std::string& data) { m_pty.Send(frames::Block(number, data)); }
    // As a YMODEM receiver: a file of one 128-byte block from sercat, up to its end (EOT).
    void TakeOneBlockFile()
    {
        m_pty.Send("C");
        for (int block = 0; block < 2; ++block) // the name, then the data
        {
            ASSERT_TRUE(Expect("\x01")) << "block " << block;
            ASSERT_EQ(Take(132).size(), 132u) << "block " << block;
            m_pty.Send(block == 0 ? kAck + "C" : kAck);
        }
        ASSERT_TRUE(Expect("\x04"));
    }
    void Header(const std::string& name, std::uint64_t size) { Block(0, frames::HeaderData(name, size)); }

private:
    Pty& m_pty;
    std::string m_got; // taken from the pty, not yet looked at
};

#endif // CSERIALPORT_TESTS_FAREND_H
