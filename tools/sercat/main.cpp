// SPDX-License-Identifier: MIT
// sercat: copies standard input to a serial port and what the port receives to
// standard output: a local port through CSerialPort alone, or one another machine shares
// over the network. This file runs what the command line asks for: a listing, a port's
// status, one transfer, or a session (sources/Sources.cpp wires its parts). The folders,
// from the bottom up: base/ (sercat's words and exit statuses), view/ (what is shown),
// line/ (the device and its line), io/ (the bytes' ways), transfer/ (XMODEM and YMODEM on
// the port), script/, share/ (the port over the network), remote/ (a port on another
// machine), session/ (the loop and the port the sources see), sources/ (what plugs into
// the loop), cli/.
#include "base/Console.h"
#include "cli/Options.h"
#include "cli/Setups.h"
#include "common/WriteAll.h"
#include "io/InputSignal.h"
#include "line/LocalDevice.h"
#include "line/Loopback.h"
#include "script/Parser.h"
#include "session/OpenDevice.h"
#include "sources/Keys.h"
#include "transfer/FileCheck.h"
#include "transfer/FileTransfer.h"
#include "view/Terminal.h"
#include "view/ToolLogger.h"
#include "view/Views.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SERCAT_VERSION
#define SERCAT_VERSION "unknown"
#endif

using namespace sercat;

namespace
{

// A standard descriptor that is closed would be the next one opened: the device's, which
// would then take sercat's output (or be put in raw mode as its terminal). /dev/null
// takes the place of each one closed, before anything else is opened.
void fillStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
        {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The files of a transfer on the command line, looked at before the device is opened
// (which moves DTR and RTS, and resets many boards).
bool checkTransfer(const COptions& options, std::string& error)
{
    for (const std::string& file : options.sendFiles)
        if (!CheckSendFile(file, error))
            return false;
    if (options.transfer == eReceiveYmodem || options.transfer == eReceiveXmodem)
        return CheckReceiveTarget(options.receiveTarget, options.transfer == eReceiveYmodem, options.overwrite, error);
    return true;
}

// The script's steps, from the command line and the files it names, in their order; all
// of them checked before the device is opened, so that a mistake sends nothing.
bool scriptSteps(const COptions& options, std::vector<script::CStep>& steps, std::string& error)
{
    int number = 0;
    for (const CStepOption& option : options.steps)
    {
        if (option.step == "script")
        {
            if (!script::ReadScript(option.value, steps, error))
                return false;
            continue;
        }
        if (!script::ParseStep(option.step, option.value, option.files, ++number, steps, error))
            return false;
    }
    return script::CheckValues(steps, options.values, error);
}

// What is refused before the device is opened, which moves DTR and RTS (and resets many
// boards): speed 0, a transfer's files, the script's steps (made into steps here).
// eExitOk when none is.
int refusedBeforeOpening(const COptions& options, std::vector<script::CStep>& steps)
{
    std::string error;
    if (options.baud == 0)
    {
        CConsole::Get().Say("speed 0 is not supported");
        return eExitBadSpeed;
    }
    if (!checkTransfer(options, error))
    {
        CConsole::Get().Say(error);
        return eExitTransfer;
    }
    if (!scriptSteps(options, steps, error))
    {
        CConsole::Get().Say(error);
        return eExitUsage;
    }
    return eExitOk;
}

// A session on the open port: on a terminal in raw mode, interactively.
int runSession(const COptions& options, const std::vector<script::CStep>* steps, std::unique_ptr<CDevice>& port)
{
    std::string error;
    CRawTerminal terminal;
    const bool interactive = ::isatty(STDIN_FILENO) == 1 && terminal.Enter(STDIN_FILENO);
    // A raw terminal adds no CR to a LF: sercat's own lines end in CR LF while it is raw
    // (its messages too: they go to that terminal as a rule).
    const bool rawOut = interactive && ::isatty(STDOUT_FILENO) == 1;
    CConsole::Get().SetRaw(interactive);
    CReceivedView view(ViewSetup(options), rawOut);
    if (!view.OpenLog(error))
    {
        CConsole::Get().Say(error);
        return eExitFailure;
    }
    if (interactive)
    {
        const std::string escape = EscapeName(options.escape);
        CConsole::Get().Note("connected to " + options.device + "; " + escape + " q quits, " + escape +
                             " h lists the commands");
    }

    const int status = RunSession(RunSetup(options, interactive, steps), port, view);
    if (interactive)
    {
        // The shell's prompt starts on a line of its own.
        common::WriteAll(rawOut ? STDOUT_FILENO : STDERR_FILENO, "\r\n", 2);
        terminal.Restore();
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any other thread starts, so that all of them inherit the blocks.
    BlockInputSignal();
    CRawTerminal::WatchSignals();
    fillStandardDescriptors();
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
    if (options.list)
        return ListDevices();
    CConsole::Get().SetQuiet(options.quiet);
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<script::CStep> steps;
    const int refused = refusedBeforeOpening(options, steps);
    if (refused != eExitOk)
        return refused;

    CLoopback loopback;
    if (options.loopback)
    {
        if (!loopback.Start())
        {
            CConsole::Get().Say(std::string("no pseudo-terminal for --loopback: ") + std::strerror(errno));
            return eExitFailure;
        }
        options.device = loopback.Device();
    }
    // The process-wide logger; never freed.
    Kest::LoggerWrapper::m_pLogger = new CToolLogger(options.verbose, LoggedPath(options.device), options.device);

    int status = eExitOk;
    std::unique_ptr<CDevice> port = (options.wait || options.reconnect) && !options.loopback
                                        ? OpenWhenThere(PortSetup(options), status)
                                        : OpenDevice(PortSetup(options), status);
    if (!port)
        return status;
    if (options.loopback)
        loopback.Echo();
    if (options.status)
    {
        std::fputs(port->LinesDescribed("\n").c_str(), stdout);
        std::printf("input pending: %s\n", port->IsReadEmpty() ? "no" : "yes");
        return std::fflush(stdout) == 0 ? eExitOk : eExitFailure;
    }
    if (options.transfer != eTransferNone)
    {
        CTransferRequest request;
        request.mode = options.transfer;
        request.files = options.sendFiles;
        request.target = options.receiveTarget;
        request.showProgress = ::isatty(STDERR_FILENO) == 1 && !options.quiet;
        return RunTransfer(*port, TransferSetup(options), request);
    }

    status = runSession(options, options.steps.empty() ? nullptr : &steps, port);
    port.reset(); // the session has sent its output, or flushed what could not go

    loopback.Stop();
    return status;
}
