// SPDX-License-Identifier: MIT
// What the board's test programs share: the clock, and reading a port for a while.
#ifndef CSERIALPORT_TESTS_BOARD_H
#define CSERIALPORT_TESTS_BOARD_H

#include "cserialport/SerialPort.h"

#include "common/Clock.h"

#include <chrono>
#include <string>

using common::Clock;
using common::secondsSince;

// What Read gives until `want` bytes came, `seconds` passed, or nothing came for
// `quietSeconds`.
inline std::string readFor(CSerialPort& port, std::size_t want, double seconds, double quietSeconds)
{
    std::string got;
    char buffer[4096];
    const auto start = Clock::now();
    auto lastByte = Clock::now();
    while (got.size() < want && secondsSince(start) < seconds && secondsSince(lastByte) < quietSeconds)
    {
        const unsigned int n = port.Read(buffer, sizeof buffer, 50);
        got.append(buffer, n);
        if (n > 0)
            lastByte = Clock::now();
    }
    return got;
}

#endif // CSERIALPORT_TESTS_BOARD_H
