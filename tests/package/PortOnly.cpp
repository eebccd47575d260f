// SPDX-License-Identifier: MIT
// A program that uses the port and not the logger: linked with --as-needed it names
// libcserialport alone, which then has to find libkest by itself where it is installed.
#include <cserialport/SerialPort.h>

#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>

int main()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 2;
    CSerialPort port(ptsname(master), 115200, e8N1, false);
    std::printf("open: %s\n", port.m_bOpen ? "yes" : "no");
    return port.m_bOpen ? 0 : 1;
}
