// SPDX-License-Identifier: MIT
// Full duplex at 115200 on the board's real UART: for SECONDS one thread writes 4 KiB
// calls back to back while the host's peer sends the other way at the line's rate, at the
// same time. Says DUPLEX-READY on the port, then writes its pattern, and reads the peer's
// until the line has been quiet for 5 s after its own bytes went out. Prints what it sent
// and what came ("sent N bytes; received M bytes"): the host's check holds both against
// the peer's counts, and the peer checks the board's bytes. Passes when what came is the
// peer's pattern in order and the driver counted no overrun on the line.
//   board_duplex DEVICE SECONDS
#include "cserialport/SerialPort.h"

#include "common/Clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace
{

// The board's bytes and the peer's, as board/peer.py makes them.
char boardByte(unsigned long i)
{
    return static_cast<char>((i * 13 + i / 257) & 0xff);
}
char peerByte(unsigned long i)
{
    return static_cast<char>((i * 7 + i / 251) & 0xff);
}

// The driver's overrun count of a ttySN ("oe:N" in /proc/tty/driver/serial); -1 if none.
long overruns(const std::string& device)
{
    const std::string line = device.substr(device.find("ttyS") + 4) + ":";
    std::ifstream serial("/proc/tty/driver/serial");
    std::string text;
    while (std::getline(serial, text))
        if (text.compare(0, line.size(), line) == 0)
        {
            const std::size_t at = text.find("oe:");
            return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + 3, nullptr, 10);
        }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: board_duplex DEVICE SECONDS\n");
        return 2;
    }
    const std::string device = argv[1];
    const double writeSeconds = std::strtod(argv[2], nullptr);
    CSerialPort port(device, 115200, e8N1, false);
    if (!port.m_bOpen)
    {
        std::fprintf(stderr, "board_duplex: cannot open %s\n", device.c_str());
        return 2;
    }
    const long overrunsBefore = overruns(device);
    char ready[] = "DUPLEX-READY\n";
    port.Write(ready, sizeof ready - 1);

    const auto start = common::Clock::now();
    std::atomic<bool> written{false};
    unsigned long sent = 0;
    std::thread writer([&] {
        std::string block(4096, '\0');
        while (common::secondsSince(start) < writeSeconds)
        {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = boardByte(sent + i);
            port.Write(&block[0], static_cast<unsigned int>(block.size()));
            sent += block.size();
        }
        port.Drain();
        written = true;
    });
    const double limit = writeSeconds * 4 + 60;
    unsigned long got = 0;
    bool inOrder = true;
    char buffer[4096];
    auto lastByte = common::Clock::now();
    while (common::secondsSince(start) < limit && !(written && common::secondsSince(lastByte) > 5))
    {
        unsigned int n = 0;
        try
        {
            n = port.Read(buffer, sizeof buffer, 100);
        }
        catch (const std::string& gone)
        {
            std::fprintf(stderr, "board_duplex: %s\n", gone.c_str());
            break;
        }
        for (unsigned int i = 0; i < n && inOrder; ++i)
            inOrder = buffer[i] == peerByte(got + i);
        got += n;
        if (n > 0)
            lastByte = common::Clock::now();
    }
    const double seconds = std::chrono::duration<double>(lastByte - start).count(); // to the last byte
    writer.join();
    const long overrunsAfter = overruns(device);
    std::printf("board_duplex: sent %lu bytes; received %lu bytes in order: %s, in %.1f s; overruns %ld before, %ld "
                "after\n",
                sent, got, inOrder ? "yes" : "no", seconds, overrunsBefore, overrunsAfter);
    return got > 0 && inOrder && overrunsAfter == overrunsBefore ? 0 : 1;
}
