// SPDX-License-Identifier: MIT
// A user's program, built against the installed library: it gives the library a logger
// of its own, opens a port and sends bytes both ways. The port is a pseudo-terminal,
// so that it runs anywhere.
#include <cserialport/SerialPort.h>
#include <cserialport/Version.h>
#include <kest/Logger.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

class CPrefixLogger : public Kest::Logger
{
public:
    CPrefixLogger() : Kest::Logger("consumer") {}
    // Called from the program's threads and from every receive thread: each line is
    // formatted first and written in one call, so lines never mix.
    void Log(int level, const char* format, ...) override
    {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::printf("[%d] %s\n", level, text);
    }
};

// Reads up to size bytes from the device side, waiting at most 5 s in all.
static size_t readDevice(int master, char* into, size_t size)
{
    size_t got = 0;
    while (got < size)
    {
        struct pollfd wait = {master, POLLIN, 0};
        if (poll(&wait, 1, 5000) <= 0)
            break;
        ssize_t n = read(master, into + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

int main()
{
    Kest::LoggerWrapper::m_pLogger = new CPrefixLogger; // before the first port
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 2;
    bool open = false;
    bool sent = false;
    bool received = false;
    {
        CSerialPort port(ptsname(master), 9600, e8N1, false);
        open = port.m_bOpen;
        if (open)
        {
            char out[] = "to the device";
            port.Write(out, sizeof out - 1);
            char seen[sizeof out] = {};
            sent = readDevice(master, seen, sizeof out - 1) == sizeof out - 1 &&
                   std::memcmp(seen, out, sizeof out - 1) == 0;

            const char in[] = "from the device";
            char got[sizeof in] = {};
            received = write(master, in, sizeof in - 1) == static_cast<ssize_t>(sizeof in - 1) &&
                       port.Read(got, sizeof in - 1, 5000) == sizeof in - 1 && std::memcmp(got, in, sizeof in - 1) == 0;
        }
    }
    std::printf("built against cserialport %s\n", CSERIALPORT_VERSION);
    std::printf("open: %s\n", open ? "yes" : "no");
    std::printf("round trip: %s\n", sent && received ? "yes" : "no");
    close(master);
    return open && sent && received ? 0 : 1;
}
