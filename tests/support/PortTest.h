// SPDX-License-Identifier: MIT
// The fixture every port test starts from: fakes reset, log cleared, and small
// helpers to look into a port while it runs.
#ifndef CSERIALPORT_TESTS_PORTTEST_H
#define CSERIALPORT_TESTS_PORTTEST_H

#include "CaptureLogger.h"

#include "Interpose.h"
#include "common/Clock.h"
#include "common/Pty.h"

#include "cserialport/SerialPort.h"
#include "serial/SerialPortPrivate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using common::Pty;

class PortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake::Reset();
        Log().Clear();
    }
    void TearDown() override
    {
        fake::Reset();
        Log().Keep(true);
    }

public:
    static CaptureLogger& Log() { return CaptureLogger::Installed(); }

    static std::unique_ptr<CSerialPort> Open(const Pty& pty, unsigned int speed = 115200, eParityBitStop parity = e8N1,
                                             bool flowControl = false)
    {
        return std::unique_ptr<CSerialPort>(new CSerialPort(pty.SlavePath(), speed, parity, flowControl));
    }

    // Lines of one format, in the order they came.
    static std::vector<LogLine> LinesOf(const std::string& format);
    // Formats of the lines that are not the receive thread's, in order.
    static std::vector<std::string> OpeningFormats();

    // Bytes in the port's input buffer right now.
    static std::size_t Buffered(CSerialPort& port);
    // Waits until the predicate holds or `seconds` pass; answers the predicate.
    static bool WaitUntil(const std::function<bool()>& predicate, double seconds);
    // Waits until the port's buffer holds at least n bytes.
    static bool WaitBuffered(CSerialPort& port, std::size_t n, double seconds = 5.0);

    // Everything Read gives within `seconds`, asking for the rest each time.
    static std::string ReadAll(CSerialPort& port, std::size_t want, double seconds);

    static int ThreadsInProcess();
    static bool IsOpenDescriptor(int fd);

    static std::string AllBytes(int rounds = 1); // 0x00 to 0xff, `rounds` times
};

// How long a dead device may take to be declared gone: 101 empty reads with a 10 ms
// pause each, and room for a busy machine or an emulator.
constexpr double kDeathUpperBound = 30.0;

using common::Clock;
using common::secondsSince;

#endif // CSERIALPORT_TESTS_PORTTEST_H
