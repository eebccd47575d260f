// SPDX-License-Identifier: MIT
// sercat: copies standard input to a serial port and what the port receives to
// standard output, through CSerialPort alone. This file wires the parts together:
// Options (the command line), Device (opening the port), Terminal (raw mode), Views
// (what is shown), Lines (the modem lines) and Session (the loop).
#include "Device.h"
#include "Lines.h"
#include "Options.h"
#include "Session.h"
#include "Terminal.h"
#include "Views.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#ifndef SERCAT_VERSION
#define SERCAT_VERSION "unknown"
#endif

using namespace sercat;

int main(int argc, char** argv)
{
    COptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "sercat: %s\nTry 'sercat --help'.\n", error.c_str());
        return eExitUsage;
    }
    if (options.help)
    {
        std::fputs(Usage(), stdout);
        return eExitOk;
    }
    if (options.version)
    {
        std::printf("sercat %s (cserialport)\n", SERCAT_VERSION);
        return eExitOk;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto* logger = new CToolLogger(options.verbose); // the process-wide logger; never freed
    Kest::LoggerWrapper::m_pLogger = logger;

    CLoopback loopback;
    if (options.loopback)
    {
        if (!loopback.Start())
        {
            std::fprintf(stderr, "sercat: no pseudo-terminal for --loopback: %s\n", std::strerror(errno));
            return eExitFailure;
        }
        options.device = loopback.Device();
    }

    int status = eExitOk;
    std::unique_ptr<CSerialPort> port = OpenPort(options, *logger, "\n", status);
    if (!port)
        return status;
    if (options.loopback)
        loopback.Echo();
    if (options.status)
    {
        std::fputs(DescribeLines(*port, "\n").c_str(), stdout);
        std::printf("input pending: %s\n", port->IsReadEmpty() ? "no" : "yes");
        return std::fflush(stdout) == 0 ? eExitOk : eExitFailure;
    }

    CRawTerminal terminal;
    const bool interactive = ::isatty(STDIN_FILENO) == 1 && terminal.Enter(STDIN_FILENO);
    // A raw terminal adds no CR to a LF: sercat's own lines end in CR LF while it is raw
    // (its messages too: they go to that terminal as a rule).
    const bool rawOut = interactive && ::isatty(STDOUT_FILENO) == 1;
    const char* newline = interactive ? "\r\n" : "\n";
    CReceivedView view(options, rawOut);
    if (!view.OpenLog(error))
    {
        std::fprintf(stderr, "sercat: %s%s", error.c_str(), newline);
        return eExitFailure;
    }
    if (interactive)
        std::fprintf(stderr, "sercat: connected to %s; Ctrl-] q quits, Ctrl-] h lists the commands%s",
                     options.device.c_str(), newline);

    status = RunSession(CSessionSetup{options, interactive, newline, view, *logger}, port);
    if (interactive)
    {
        // The shell's prompt starts on a line of its own.
        WriteAll(rawOut ? STDOUT_FILENO : STDERR_FILENO, "\r\n", 2);
        terminal.Restore();
    }
    if (port && status != eExitPortGone)
        port->Flush(); // unsent output would hold up the close
    port.reset();
    loopback.Stop();
    return status;
}
