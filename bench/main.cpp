// SPDX-License-Identifier: MIT
// Measures what the port costs, each figure beside the baseline it is judged against,
// on pseudo-terminals. Prints one table; --json prints the same figures as JSON.
#include "Measurements.h"
#include "Report.h"

#include "kest/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace
{

// The library's lines are not wanted here.
class CQuietLogger : public Kest::Logger
{
public:
    CQuietLogger() : Kest::Logger("bench") {}
    void Log(int, const char*, ...) override {}
};

} // namespace

const char kUsage[] = "usage: cserialport_bench [--json] [--emulated TEXT]\n"
                      "  Measures what a port costs on pseudo-terminals, each figure beside its baseline\n"
                      "  (plain system calls, or the receive cycle without the library) and its target.\n"
                      "  --json           the figures as JSON instead of the table\n"
                      "  --emulated TEXT  mark the figures as measured on an emulator, described by TEXT\n"
                      "  --burst-in-one-arena MIB  (for the benchmark itself) one figure, in a copy started\n"
                      "                   with glibc.malloc.arena_max=1\n";

int main(int argc, char** argv)
{
    bool json = false;
    std::string emulated;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::printf("%s", kUsage);
            return 0;
        }
        if (arg == "--json")
            json = true;
        else if (arg == "--emulated" && i + 1 < argc)
            emulated = argv[++i];
        else if (arg == "--burst-in-one-arena" && i + 1 < argc)
        {
            Kest::LoggerWrapper::m_pLogger = new CQuietLogger;
            return bench::reportBurstInOneArena(std::strtol(argv[i + 1], nullptr, 10));
        }
        else
        {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    Kest::LoggerWrapper::m_pLogger = new CQuietLogger;
    try
    {
        bench::memoryPerPort(); // first: later ports would reuse thread stacks that glibc keeps
        bench::receiveThroughput();
        bench::readLatency();
        for (int ports : {1, 8, 32})
            bench::idleCost(ports);
#ifdef CSERIALPORT_SERCAT_PATH
        bench::sercatIdleCost();
        bench::sercatConsole();
        bench::sercatHangUp();
        bench::sercatToFile();
#endif
        bench::steadyLine();
        bench::writeThroughput();
        bench::fullDuplex();
#ifdef CSERIALPORT_SERCAT_PATH
        bench::sercatShare();  // after the library's own figures, which it states as its floor
        bench::sercatRemote(); // after sercat's console figures: the local port's echo beside
#endif
        bench::librarySize();
        for (long heapMiB : {64L, 1024L})
            bench::readAfterBurst(heapMiB);
        bench::readAfterBurstInOneArena(512);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "cserialport_bench: %s\n", error.what());
        return 1;
    }
    json ? bench::printJson(emulated) : bench::printTable(emulated);
    return 0;
}
