// A user's program: opens a port with its log lines sent through a logger of its own.
// Here the port is a pseudo-terminal, so that it runs anywhere.
#include <cserialport/SerialPort.h>
#include <kest/Logger.h>

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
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

int main()
{
    Kest::LoggerWrapper::m_pLogger = new CPrefixLogger; // before the first port
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 2;
    bool open = false;
    {
        CSerialPort port(ptsname(master), 9600, e8N1, false);
        open = port.m_bOpen;
    }
    std::printf("open: %s\n", open ? "yes" : "no");
    close(master);
    return open ? 0 : 1;
}
