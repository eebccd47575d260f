// Opens a port named on the command line, with its log lines sent through a logger
// of the program's own.
#include <cserialport/SerialPort.h>
#include <kest/Logger.h>

#include <cstdarg>
#include <cstdio>

class CPrefixLogger : public Kest::Logger
{
public:
    CPrefixLogger() : Kest::Logger("consumer") {}
    void Log(int level, const char* format, ...) override
    {
        std::va_list args;
        va_start(args, format);
        std::printf("[%d] ", level);
        std::vprintf(format, args);
        std::printf("\n");
        va_end(args);
    }
};

int main(int argc, char** argv)
{
    Kest::LoggerWrapper::m_pLogger = new CPrefixLogger;
    CSerialPort port(argc > 1 ? argv[1] : "ttyS1", 9600, e8N1, false);
    std::printf("open: %s\n", port.m_bOpen ? "yes" : "no");
    return 0;
}
