// SPDX-License-Identifier: MIT
// Makes a pseudo-terminal pair, opens its slave through CSerialPort and sends bytes
// both ways, printing what each side saw. Needs no hardware.
#include "cserialport/SerialPort.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{

// Collects until at least want bytes are there. The time-out applies to each wait, not to the
// whole call, and a time-out, end-of-file or error returns what came so far. Reads take up to 256
// bytes, so the result can be longer than want.
std::string readFromMaster(int master, std::size_t want, int timeoutMs)
{
    std::string got;
    while (got.size() < want)
    {
        struct pollfd wait = {master, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) <= 0)
            break;
        char chunk[256];
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

int main()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    {
        std::fprintf(stderr, "cannot make a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string slave = ptsname(master);

    CSerialPort port(slave, 115200, e8N1, false);
    // The constructor reports failure through this flag, not by an exception, so it is tested
    // before any operation.
    if (!port.m_bOpen)
    {
        std::fprintf(stderr, "cannot open %s (set KEST_LOG_LEVEL=10 to see why)\n", slave.c_str());
        return 1;
    }
    std::printf("opened %s\n", slave.c_str());

    char outgoing[] = "hello from the port";
    // The length leaves out the terminating zero: 19 bytes go out.
    port.Write(outgoing, sizeof outgoing - 1);
    std::printf("device received: %s\n", readFromMaster(master, sizeof outgoing - 1, 2000).c_str());

    const char reply[] = "hello from the device";
    if (write(master, reply, sizeof reply - 1) != static_cast<ssize_t>(sizeof reply - 1))
        return 1;
    char incoming[64] = {};
    // Asks for exactly the 21 bytes sent, so Read need not wait out its 2 s.
    unsigned int n = port.Read(incoming, sizeof reply - 1, 2000);
    // The precision limits the output to the bytes received, as Read adds no terminating zero.
    std::printf("port received:   %.*s (%u bytes)\n", static_cast<int>(n), incoming, n);

    close(master);
    return n == sizeof reply - 1 ? 0 : 1;
}
