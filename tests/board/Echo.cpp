// SPDX-License-Identifier: MIT
// The board's end of a line to the host: says READY on the port, then sends back every
// byte it reads, through CSerialPort's Read and Write.
//   board_echo DEVICE BYTES   ends once BYTES bytes have gone back (status 0), or after
//                             30 s without input (status 1)
//   board_echo DEVICE         echoes until it is ended
#include "cserialport/SerialPort.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: board_echo DEVICE [BYTES]\n");
        return 2;
    }
    const unsigned long want = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
    CSerialPort port(argv[1], 115200, e8N1, false);
    if (!port.m_bOpen)
    {
        std::fprintf(stderr, "board_echo: cannot open %s\n", argv[1]);
        return 2;
    }
    char ready[] = "READY\n";
    port.Write(ready, sizeof ready - 1);

    unsigned long echoed = 0;
    int idle = 0; // 100 ms reads in a row without a byte
    char buffer[4096];
    while (want == 0 || echoed < want)
    {
        unsigned int n = 0;
        try
        {
            n = port.Read(buffer, sizeof buffer, 100);
        }
        catch (const std::string& gone)
        {
            std::fprintf(stderr, "board_echo: %s\n", gone.c_str());
            return 1;
        }
        if (n == 0)
        {
            if (want != 0 && ++idle >= 300)
                break;
            continue;
        }
        idle = 0;
        port.Write(buffer, n);
        echoed += n;
    }
    port.Drain();
    std::printf("board_echo: %lu bytes echoed\n", echoed);
    return want != 0 && echoed < want ? 1 : 0;
}
