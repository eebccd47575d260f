// SPDX-License-Identifier: MIT
#include "Session.h"

#include "Console.h"
#include "FileCheck.h"
#include "FileTransfer.h"
#include "Keys.h"
#include "LineSettings.h"
#include "ModemLines.h"
#include "Output.h"
#include "Reader.h"
#include "TimeStamp.h"
#include "Watch.h"
#include "script/Parser.h"
#include "script/Run.h"
#include "share/Server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sercat
{

namespace
{

// While RFC 2217 clients are connected, the modem lines are looked at this often.
constexpr long long kModemLookMs = 100;

class CSession : private script::CScriptHost, private share::CShareHost, private share::CComPortTarget
{
public:
    CSession(const CSessionSetup& setup, std::unique_ptr<CSerialPort>& port)
        : m_setup(setup), m_current(setup.options), m_port(port), m_output(setup.options.baud),
          m_reader(setup.view, m_traffic, m_watch), m_keys(keySetup(setup)), m_writerKeys(writerKeySetup(setup))
    {
        m_output.SetPace(setup.options.charDelayMs, setup.options.lineDelayMs);
    }
    int Run();

private:
    static CKeySetup keySetup(const CSessionSetup& setup);
    // A network writer's bytes take the output's conversions, and no escape key.
    static CKeySetup writerKeySetup(const CSessionSetup& setup);
    void message(const std::string& text) const;
    bool outputFailed() const { return m_bShowFailed || m_reader.ViewFailed(); }
    bool connected() const { return m_port && !m_bHungUp; }
    // Standard input, through the keys: bytes for the device (the echo, the queue), the
    // escape key's commands, a question's line. While the device is away only the
    // commands count: the rest is dropped.
    void handleInput(const char* data, std::size_t size);
    void send(std::string& bytes);
    void runCommand(eCommand command);
    // The keys that change the line (B, P, F) and the view (l, t, e, v); the port stays
    // open, and the changes last across a reconnect.
    void changeSetting(eCommand command);
    void setSpeed(const std::string& text);
    void setFraming(const std::string& text);
    void startLog(const std::string& name);
    // The transfers' keys (x, y, X and f) ask for a file's name first; the session goes
    // on meanwhile, showing what the device sends.
    void ask(eCommand command);
    void answered(const std::string& answer);
    // Hands the port to a transfer: what was typed before goes first, then the reader
    // stops, and what comes waits in the library's buffer for the transfer. Returns its
    // exit status.
    int transfer(CTransferRequest request);
    // A script: its keys are dropped meanwhile, but for the cancel.
    void startScript(std::vector<script::CStep> steps);
    // Ctrl-] R: the script file, read and checked whole first.
    void runScriptFile(const std::string& path);
    // The script has ended: the session ends with it (without a terminal, or with
    // --exit-after-script), or goes on.
    void scriptEnded();
    // What a script does, through the session.
    void Send(const std::string& bytes) override;
    std::size_t Unsent() const override { return m_output.Pending(); }
    bool LineStep(script::eStepKind kind, std::string& said) override;
    bool Transfer(const script::CStep& step, int startByte) override;
    void Say(const std::string& text) override { message(text); }
    // --listen: the server, and what it asks of the session and the port.
    bool startSharing();
    void FromWriter(const char* data, std::size_t size) override;
    bool TakesInput() const override { return connected() && m_output.WantsInput(); }
    share::CComPortTarget& Port() override { return *this; }
    void Log(const std::string& text) override;
    std::uint32_t BaudRate(std::uint32_t bitsPerSecond) override;
    std::uint8_t DataSize(std::uint8_t bits) override;
    std::uint8_t Parity(std::uint8_t parity) override;
    std::uint8_t StopSize(std::uint8_t stopSize) override;
    std::uint8_t Control(std::uint8_t control) override;
    void Purge(std::uint8_t which) override;
    std::uint8_t ModemState() override;
    // A framing changed by a client: set, kept when it took; what is in effect returned.
    CFraming changeFraming(const CFraming& framing);
    // Every change of the line (keys, clients): set on the port and kept for a reconnect
    // when it took; otherwise what was set before is put back, and false with the reason.
    bool changeSpeed(unsigned int baud, std::string& reason);
    bool changeLine(const CFraming& framing, eFlow flow, std::string& reason);
    // The modem lines for the RFC 2217 clients, looked at every 100 ms while there are some.
    void lookAtModemLines();
    // Ctrl-] f: the file goes out through the output as it is.
    void startFeeding(const std::string& name);
    void feedFile();
    void cancelFile();
    // Waits for the device to come back and opens it; false when the session ends instead.
    bool reconnect();
    // One wait for standard input, the port and the reader, up to timeoutMs (-1: none).
    void step(int timeoutMs);
    // Reads what standard input has; false when it ended or failed.
    bool readInput();
    // Once input has ended and all of it was sent: until nothing has come for the idle time.
    void waitIdle();
    // Milliseconds until --exit-after ends the session, -1 without it; 0 when it has.
    int untilExpiry();

    const CSessionSetup& m_setup;
    const COptions& m_options = m_setup.options;
    COptions m_current; // the line and the view as the keys have changed them since
    std::unique_ptr<CSerialPort>& m_port;
    COutput m_output;
    CTraffic m_traffic;
    CWatch m_watch;
    CWatch m_shareWatch; // what the device sends, for the network's clients (the reader puts it there)
    CReader m_reader;
    CKeys m_keys;
    CKeys m_writerKeys;
    std::unique_ptr<share::CShareServer> m_server;
    long long m_lastModemLook = 0;
    bool m_bShowFailed = false; // what the session itself shows (echo, the last hex line) failed
    bool m_bQuit = false;
    bool m_bHungUp = false;  // the port's descriptor said POLLHUP: take no more input for it
    bool m_bNotSent = false; // the output could not all be sent in its time
    bool m_bInputEnded = false;
    bool m_bDropRest = false; // the rest of what came with an answer or a transfer's key is dropped
    int m_iInputErrno = 0;
    eCommand m_eAsked = eCommandUnknown; // the command whose question is open
    std::chrono::steady_clock::time_point m_askedAt;
    std::string m_sQuestion;
    std::string m_sFile; // Ctrl-] f: what is still to go of the file
    std::string m_sFileName;
    std::size_t m_uFileSize = 0;
    std::unique_ptr<script::CScriptRun> m_script;
    bool m_bScriptEndsSession = false; // the script ended, and the session ends with it
    int m_iScriptStatus = eExitOk;
    bool m_bGoneSaid = false; // the script's message said the device went away
    bool m_bBreakOn = false;  // a network client holds a break on the line
};

CKeySetup CSession::keySetup(const CSessionSetup& setup)
{
    CKeySetup keys;
    keys.escape = setup.options.escape;
    keys.interactive = setup.interactive;
    keys.mapOutCrToCrLf = setup.options.mapOutCrToCrLf;
    keys.mapOutLfToCrLf = setup.options.mapOutLfToCrLf;
    keys.mapOutDelToBs = setup.options.mapOutDelToBs;
    keys.mapOutBsToDel = setup.options.mapOutBsToDel;
    return keys;
}

CKeySetup CSession::writerKeySetup(const CSessionSetup& setup)
{
    CKeySetup keys = keySetup(setup);
    keys.interactive = false;
    return keys;
}

void CSession::message(const std::string& text) const
{
    CConsole::Get().Say(text);
}

void CSession::runCommand(eCommand command)
{
    switch (command)
    {
    case eCommandQuit: m_bQuit = true; break;
    case eCommandToggleDtr:
    case eCommandToggleRts:
    case eCommandPulseDtr:
    case eCommandBreak:
    case eCommandShowLines:
        if (!connected())
            message("not connected");
        else if (command == eCommandToggleRts && m_current.flow == eFlowRtsCts)
            message("RTS: driven by flow control (RTS/CTS)");
        else if (command == eCommandToggleDtr || command == eCommandToggleRts)
            message(ToggleLine(m_port->m_fd, command == eCommandToggleDtr ? TIOCM_DTR : TIOCM_RTS));
        else if (command == eCommandPulseDtr)
            message(PulseDtr(m_port->m_fd));
        else if (command == eCommandBreak)
            message(SendLineBreak(m_port->m_fd));
        else
        {
            const std::string lines = DescribeSettings(m_port->m_fd) + "\n" + DescribeLines(*m_port, "\n");
            message(lines.substr(0, lines.size() - 1));
        }
        break;
    case eCommandSendXmodem:
    case eCommandSendYmodem:
    case eCommandReceiveXmodem:
    case eCommandReceiveYmodem:
    case eCommandSendFile:
        if (!connected())
            message("not connected");
        else if (!m_sFile.empty())
            message("a file is still being sent; Ctrl-C cancels it");
        else if (command == eCommandReceiveYmodem)
        {
            CTransferRequest request;
            request.mode = eReceiveYmodem;
            request.target = ".";
            m_bDropRest = true;
            transfer(request);
        }
        else
            ask(command);
        break;
    case eCommandRunScript:
        if (!connected())
            message("not connected");
        else
            ask(command);
        break;
    case eCommandSetSpeed:
    case eCommandSetFraming:
    case eCommandCycleFlow:
    case eCommandToggleLog:
    case eCommandToggleStamps:
    case eCommandToggleEcho:
    case eCommandToggleHex: changeSetting(command); break;
    case eCommandHelp: message(CKeys::Help(m_options.escape)); break;
    case eCommandUnknown: message("no command for that key; " + EscapeName(m_options.escape) + " h lists them"); break;
    }
}

void CSession::send(std::string& bytes)
{
    if (!bytes.empty() && connected())
    {
        m_traffic.Sent();
        m_output.Add(bytes);
        if (m_current.echo && !m_setup.view.Echo(bytes.data(), bytes.size()))
            m_bShowFailed = true;
    }
    bytes.clear();
}

void CSession::handleInput(const char* data, std::size_t size)
{
    std::string bytes;
    m_bDropRest = false;
    for (std::size_t i = 0; i < size && !m_bQuit && !m_bDropRest; ++i)
    {
        const CKeyAction action = m_keys.Take(data[i]);
        switch (action.kind)
        {
        case CKeyAction::eNone: break;
        case CKeyAction::eSend: bytes += action.text; break;
        case CKeyAction::eRunCommand:
            send(bytes); // what was typed before the command goes first
            runCommand(action.command);
            break;
        case CKeyAction::eCancel:
            if (m_script)
            {
                m_script->Stop();
                scriptEnded();
            }
            else
                cancelFile();
            break;
        case CKeyAction::eLine: CConsole::Get().Progress(m_sQuestion + action.text); break;
        case CKeyAction::eAnswer:
            m_bDropRest = true; // nothing typed with the name goes to the device
            answered(action.text);
            break;
        }
    }
    send(bytes);
}

void CSession::ask(eCommand command)
{
    m_eAsked = command;
    m_askedAt = std::chrono::steady_clock::now();
    m_sQuestion = command == eCommandSendFile        ? "file to send as it is: "
                  : command == eCommandReceiveXmodem ? "XMODEM: file to receive into: "
                  : command == eCommandSendXmodem    ? "XMODEM: file to send: "
                  : command == eCommandRunScript     ? "script to run: "
                  : command == eCommandToggleLog     ? "log file (appended to): "
                  : command == eCommandSetSpeed      ? "speed (now " + std::to_string(ReadSpeed(m_port->m_fd)) + "): "
                  : command == eCommandSetFraming
                      ? "framing, as 8N1 or 7E1 (now " + FramingName(m_current.framing) + "): "
                      : "YMODEM: file to send: ";
    m_keys.Ask();
    CConsole::Get().Progress(m_sQuestion);
}

void CSession::answered(const std::string& answer)
{
    const eCommand asked = m_eAsked;
    m_eAsked = eCommandUnknown;
    const std::string name = asked == eCommandSetSpeed || asked == eCommandSetFraming ? answer : HomeExpanded(answer);
    CTransferRequest request;
    request.mode = asked == eCommandSendXmodem      ? eSendXmodem
                   : asked == eCommandReceiveXmodem ? eReceiveXmodem
                                                    : eSendYmodem;
    std::string error;
    if (name.empty())
        message("cancelled");
    else if (asked == eCommandToggleLog)
        startLog(name);
    else if (!connected())
        message("not connected");
    else if (asked == eCommandRunScript)
        runScriptFile(name);
    else if (asked == eCommandSetSpeed)
        setSpeed(name);
    else if (asked == eCommandSetFraming)
        setFraming(name);
    else if (asked == eCommandReceiveXmodem && !m_options.overwrite && ::access(name.c_str(), F_OK) == 0)
        message(name + ": exists (--overwrite replaces it)");
    else if (asked != eCommandReceiveXmodem && !CheckSendFile(name, error))
        message(error);
    else if (asked == eCommandSendFile)
        startFeeding(name);
    else
    {
        if (asked == eCommandReceiveXmodem)
            request.target = name;
        else
            request.files.push_back(name);
        // The receiver's start that showed on the screen before the key, or while the name
        // was typed, is its start: the next may be seconds away (U-Boot's come 7 s apart).
        const auto since = std::chrono::steady_clock::now() - m_askedAt;
        request.startByte = m_watch.LastByteWithin(
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) +
            script::CScriptRun::kStartSeenMs);
        transfer(request);
    }
}

int CSession::transfer(CTransferRequest request)
{
    if (m_output.Drain(*m_port) != COutput::eDrained)
    {
        message("the output before the transfer could not be sent");
        return eExitTransfer;
    }
    m_reader.Stop();
    std::string before;
    m_watch.Take(before); // what came before the transfer is no script's match after it
    request.keysFd = m_setup.interactive ? STDIN_FILENO : -1;
    request.showProgress = (m_setup.interactive || ::isatty(STDERR_FILENO) == 1) && !m_options.quiet;
    std::string after;
    const int status = RunTransfer(*m_port, m_current, request, &after);
    m_watch.ForgetLastByte(); // a later transfer waits for a start of its own
    m_setup.view.StartLine(); // the device's next line is stamped, the transfer's lines came between
    // What the far end sent right after the transfer's end (U-Boot's "## Total Size")
    // came with its last answer: shown, and there for a script, as if the reader had it.
    if (!after.empty())
    {
        m_traffic.Arrived();
        if (!m_setup.view.Put(after.data(), after.size(), WallClockNow(), WallClockNow()))
            m_bShowFailed = true;
        m_watch.Put(after.data(), after.size());
    }
    m_reader.Start(*m_port);
    return status;
}

void CSession::runScriptFile(const std::string& path)
{
    std::vector<script::CStep> steps;
    std::string error;
    if (script::ReadScript(path, steps, error))
        startScript(std::move(steps));
    else
        message(error);
}

void CSession::startScript(std::vector<script::CStep> steps)
{
    m_script.reset(new script::CScriptRun(std::move(steps), m_watch, *this, m_options.verbose));
    m_keys.SetRunning(true);
}

void CSession::scriptEnded()
{
    const int status = m_script->Status();
    m_script.reset();
    m_keys.SetRunning(!m_sFile.empty());
    if (!m_setup.interactive || m_options.exitAfterScript)
    {
        m_bScriptEndsSession = true;
        m_iScriptStatus = status;
    }
    else
        CConsole::Get().Note(status == eExitOk
                                 ? "the script ended; the session goes on"
                                 : "the script ended with status " + std::to_string(status) + "; the session goes on");
}

void CSession::Send(const std::string& bytes)
{
    std::string copy = bytes;
    send(copy);
}

bool CSession::LineStep(script::eStepKind kind, std::string& said)
{
    if (!connected())
    {
        said = "not connected";
        return false;
    }
    // The lines' calls say what they did; their words for success are these.
    if (kind == script::eStepBreak)
        return (said = SendLineBreak(m_port->m_fd)) == "break sent";
    said = PulseDtr(m_port->m_fd);
    return said.rfind("DTR pulsed", 0) == 0;
}

bool CSession::Transfer(const script::CStep& step, int startByte)
{
    CTransferRequest request;
    switch (step.kind)
    {
    case script::eStepSendXmodem: request.mode = eSendXmodem; break;
    case script::eStepSendYmodem: request.mode = eSendYmodem; break;
    case script::eStepReceiveXmodem: request.mode = eReceiveXmodem; break;
    default: request.mode = eReceiveYmodem; break;
    }
    const bool sending = request.mode == eSendXmodem || request.mode == eSendYmodem;
    if (sending)
        request.files = step.files;
    else
        request.target = step.files.front();
    std::string error;
    if (!connected())
        error = "not connected";
    else if (!sending)
        CheckReceiveTarget(request.target, request.mode == eReceiveYmodem, m_options.overwrite, error);
    if (!error.empty())
    {
        message(error);
        return false;
    }
    request.startByte = startByte;
    return transfer(request) == eExitOk;
}

void CSession::changeSetting(eCommand command)
{
    CReceivedView& view = m_setup.view;
    switch (command)
    {
    case eCommandToggleStamps:
        view.SetStamps(!view.Stamps());
        message(std::string("time stamps ") + (view.Stamps() ? "on" : "off"));
        return;
    case eCommandToggleEcho:
        m_current.echo = !m_current.echo;
        message(std::string("local echo ") + (m_current.echo ? "on" : "off"));
        return;
    case eCommandToggleHex:
        if (!view.SetHex(!view.Hex()))
            m_bShowFailed = true;
        message(std::string("hex view ") + (view.Hex() ? "on" : "off"));
        return;
    case eCommandToggleLog:
        if (view.Logging())
        {
            view.StopLog();
            message("log " + view.LogFile() + " stopped");
        }
        else if (!m_current.logFile.empty())
            startLog(m_current.logFile);
        else
            ask(command);
        return;
    default: break;
    }
    if (!connected())
    {
        message("not connected");
        return;
    }
    if (command != eCommandCycleFlow)
    {
        ask(command);
        return;
    }
    const eFlow next = m_current.flow == eFlowNone     ? eFlowRtsCts
                       : m_current.flow == eFlowRtsCts ? eFlowXonXoff
                                                       : eFlowNone;
    std::string reason;
    if (changeLine(m_current.framing, next, reason))
        message(std::string("flow control: ") + FlowName(next));
    else
        message(std::string("flow control ") + FlowName(next) + " asked for, " + reason + "; " +
                DescribeSettings(m_port->m_fd));
}

void CSession::setSpeed(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long baud = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || baud == 0 ||
        baud > 0xffffffffUL)
    {
        message("not a speed: '" + text + "'");
        return;
    }
    std::string reason;
    if (changeSpeed(static_cast<unsigned int>(baud), reason))
    {
        message("speed: " + std::to_string(ReadSpeed(m_port->m_fd)));
        return;
    }
    message("speed " + text + " is not supported by " + m_options.device + ": " + reason + "; still " +
            std::to_string(ReadSpeed(m_port->m_fd)));
}

void CSession::setFraming(const std::string& text)
{
    CFraming framing;
    if (!ParseFraming(text, framing))
    {
        message("not a framing: '" + text + "' (data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2: 8N1, 7E1)");
        return;
    }
    std::string reason;
    if (changeLine(framing, m_current.flow, reason))
        message("framing: " + FramingName(framing));
    else
        message("framing " + FramingName(framing) + " asked for, " + reason + "; " + DescribeSettings(m_port->m_fd));
}

void CSession::startLog(const std::string& name)
{
    std::string error;
    if (!m_setup.view.StartLog(name, error))
    {
        message(error);
        return;
    }
    m_current.logFile = name;
    message("logging to " + name + " (appended to)");
}

bool CSession::startSharing()
{
    share::CListenSetup listen;
    listen.telnet = !m_options.listenRaw;
    listen.clients = m_options.listenClients;
    std::string error;
    std::unique_ptr<share::CShareServer> server(new share::CShareServer(*this));
    if (!share::ParseListenAddress(m_options.listen, listen, error) || !server->Listen(listen, error))
    {
        message(error);
        return false;
    }
    m_server = std::move(server);
    m_shareWatch.SetWatching(true);
    m_reader.SetShare(&m_shareWatch);
    CConsole::Get().Note("sharing " + m_options.device + " on " + m_server->Where() +
                         (listen.telnet ? " by RFC 2217" : " as plain TCP"));
    return true;
}

void CSession::Log(const std::string& text)
{
    if (m_options.verbose || m_setup.interactive)
        CConsole::Get().Note(text);
}

void CSession::FromWriter(const char* data, std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
    {
        const CKeyAction action = m_writerKeys.Take(data[i]);
        if (action.kind == CKeyAction::eSend)
            bytes += action.text;
    }
    send(bytes);
}

void CSession::lookAtModemLines()
{
    if (!m_server || !m_server->Telnet() || m_server->Clients() == 0 || !connected() ||
        m_traffic.NowMs() - m_lastModemLook < kModemLookMs)
        return;
    m_lastModemLook = m_traffic.NowMs();
    m_server->ModemState(ModemState());
}

std::uint8_t CSession::ModemState()
{
    int lines = 0;
    if (!connected() || ::ioctl(m_port->m_fd, TIOCMGET, &lines) != 0)
        return 0;
    return static_cast<std::uint8_t>(((lines & TIOCM_CD) != 0 ? 0x80 : 0) | ((lines & TIOCM_RI) != 0 ? 0x40 : 0) |
                                     ((lines & TIOCM_DSR) != 0 ? 0x20 : 0) | ((lines & TIOCM_CTS) != 0 ? 0x10 : 0));
}

bool CSession::changeSpeed(unsigned int baud, std::string& reason)
{
    if (SetSpeed(m_port->m_fd, baud, reason))
    {
        m_current.baud = baud;
        m_output.SetBaud(baud);
        return true;
    }
    std::string again;
    SetSpeed(m_port->m_fd, m_current.baud, again); // what a refused speed left is not kept
    return false;
}

bool CSession::changeLine(const CFraming& framing, eFlow flow, std::string& reason)
{
    if (SetLineSettings(m_port->m_fd, framing, flow, reason))
    {
        m_current.framing = framing;
        m_current.flow = flow;
        return true;
    }
    std::string again;
    SetLineSettings(m_port->m_fd, m_current.framing, m_current.flow, again); // nor what refused settings left
    return false;
}

std::uint32_t CSession::BaudRate(std::uint32_t bitsPerSecond)
{
    if (!connected())
        return m_current.baud;
    if (bitsPerSecond != 0)
    {
        std::string reason; // the answer is the speed in effect, whatever became of it
        changeSpeed(bitsPerSecond, reason);
    }
    const unsigned long speed = ReadSpeed(m_port->m_fd);
    return static_cast<std::uint32_t>(speed != 0 ? speed : m_current.baud);
}

CFraming CSession::changeFraming(const CFraming& framing)
{
    if (!connected())
        return m_current.framing;
    std::string reason;
    changeLine(framing, m_current.flow, reason);
    CFraming set = m_current.framing;
    eFlow flow = m_current.flow;
    ReadLineSettings(m_port->m_fd, set, flow);
    return set;
}

std::uint8_t CSession::DataSize(std::uint8_t bits)
{
    CFraming framing = m_current.framing;
    if (bits >= 5 && bits <= 8)
        framing.dataBits = bits;
    return static_cast<std::uint8_t>(changeFraming(framing).dataBits);
}

std::uint8_t CSession::Parity(std::uint8_t parity)
{
    static const char kLetters[] = "NOEMS"; // RFC 2217's 1 to 5
    CFraming framing = m_current.framing;
    if (parity >= 1 && parity <= 5)
        framing.parity = kLetters[parity - 1];
    const char set = changeFraming(framing).parity;
    return static_cast<std::uint8_t>(std::strchr(kLetters, set) - kLetters + 1);
}

std::uint8_t CSession::StopSize(std::uint8_t stopSize)
{
    CFraming framing = m_current.framing;
    if (stopSize == 1 || stopSize == 2)
        framing.stopBits = stopSize;
    return static_cast<std::uint8_t>(changeFraming(framing).stopBits);
}

std::uint8_t CSession::Control(std::uint8_t control)
{
    if (!connected())
        return control;
    const int fd = m_port->m_fd;
    const auto flowCode = [this] {
        return static_cast<std::uint8_t>(m_current.flow == eFlowXonXoff ? 2 : m_current.flow == eFlowRtsCts ? 3 : 1);
    };
    int lines = 0;
    switch (control)
    {
    case 1:
    case 2:
    case 3:
    {
        const eFlow flow = control == 1 ? eFlowNone : control == 2 ? eFlowXonXoff : eFlowRtsCts;
        std::string reason;
        changeLine(m_current.framing, flow, reason);
        return flowCode();
    }
    case 0: return flowCode();
    case 5:
    case 6:
        if (::ioctl(fd, control == 5 ? TIOCSBRK : TIOCCBRK) == 0)
            m_bBreakOn = control == 5;
        else if (control == 5 && ::tcsendbreak(fd, 0) == 0)
            return 5; // a break cannot be held here (qemu-user): one of the driver's length went out
        else if (control == 6)
            m_bBreakOn = false;
        return m_bBreakOn ? 5 : 6;
    case 4: return m_bBreakOn ? 5 : 6;
    case 8:
    case 9: SetLine(fd, TIOCM_DTR, control == 8); break;
    case 11:
    case 12:
        if (m_current.flow != eFlowRtsCts) // flow control drives RTS then
            SetLine(fd, TIOCM_RTS, control == 11);
        break;
    case 7:
    case 10: break;
    case 13:
    case 14:
    case 15:
    case 16: return static_cast<std::uint8_t>(flowCode() + 13); // inbound flow control: the outbound's here
    default: return control;
    }
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        return control == 7 ? 8 : control == 10 ? 11 : control; // no modem lines (a pty): nothing to report
    if (control >= 7 && control <= 9)
        return (lines & TIOCM_DTR) != 0 ? 8 : 9;
    return (lines & TIOCM_RTS) != 0 ? 11 : 12;
}

void CSession::Purge(std::uint8_t which)
{
    if (!connected())
        return;
    if (which == 2 || which == 3)
        m_output.Clear();
    ::tcflush(m_port->m_fd, which == 1 ? TCIFLUSH : which == 2 ? TCOFLUSH : TCIOFLUSH);
}

void CSession::startFeeding(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[65536];
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0)
        m_sFile.append(chunk, static_cast<std::size_t>(n));
    if (fd >= 0)
        ::close(fd);
    m_sFileName = name;
    m_uFileSize = m_sFile.size();
    m_keys.SetRunning(!m_sFile.empty());
    message("sending " + name + " (" + std::to_string(m_uFileSize) + " bytes); Ctrl-C cancels");
}

void CSession::cancelFile()
{
    message("sending " + m_sFileName + " cancelled after " + std::to_string(m_uFileSize - m_sFile.size()) + " of " +
            std::to_string(m_uFileSize) + " bytes");
    m_sFile.clear();
}

void CSession::feedFile()
{
    if (m_sFile.empty() || !m_output.WantsInput() || !m_port || m_bHungUp)
        return;
    const std::size_t piece = std::min<std::size_t>(m_sFile.size(), 4096);
    m_output.Add(m_sFile.substr(0, piece));
    m_sFile.erase(0, piece);
    m_traffic.Sent();
    if (m_sFile.empty())
    {
        m_keys.SetRunning(false);
        message("sent " + m_sFileName + " (" + std::to_string(m_uFileSize) + " bytes)");
    }
}

bool CSession::readInput()
{
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n < 0)
    {
        m_iInputErrno = errno;
        return false;
    }
    if (n == 0)
    {
        m_bInputEnded = true;
        return false;
    }
    handleInput(chunk, static_cast<std::size_t>(n));
    return true;
}

void CSession::step(int timeoutMs)
{
    // Input is taken only as fast as the device takes it: what waits beyond the queue's
    // limit waits unread, in the pipe or the terminal, so that nothing is lost and a paste
    // into a device that takes nothing grows no memory. Piped input is not taken at all
    // once the device hung up: it waits for the device to come back. Keys on a terminal
    // are read then, for the commands; what they would send is dropped.
    feedFile();
    // A question's keys are taken whatever the output's queue holds.
    // Without a terminal, a script is the input: standard input is not read.
    // Nor while the port is shared without a terminal: the clients are its input.
    lookAtModemLines();
    const bool takeInput = !m_bInputEnded && m_iInputErrno == 0 &&
                           (m_setup.interactive || (m_setup.script == nullptr && !m_server)) &&
                           (m_keys.Asking() || (connected() ? m_output.WantsInput() : m_setup.interactive));
    const int pace = m_output.PaceWaitMs();
    std::vector<struct pollfd> waits = {{takeInput ? STDIN_FILENO : -1, POLLIN, 0},
                                        {connected() ? m_port->m_fd : -1, m_output.Events(pace), 0},
                                        {m_reader.WakeFd(), POLLIN, 0},
                                        {m_script ? m_watch.WakeFd() : -1, POLLIN, 0},
                                        {m_server ? m_shareWatch.WakeFd() : -1, POLLIN, 0}};
    const std::size_t serverAt = waits.size();
    if (m_server)
    {
        m_server->AddWaits(waits);
        if (m_server->Telnet() && m_server->Clients() > 0 && (timeoutMs < 0 || timeoutMs > kModemLookMs))
            timeoutMs = kModemLookMs;
    }
    if (pace > 0 && (timeoutMs < 0 || pace < timeoutMs))
        timeoutMs = pace;
    const int ready = ::poll(waits.data(), waits.size(), timeoutMs);
    if (ready < 0 && errno != EINTR)
    {
        m_iInputErrno = errno;
        return;
    }
    if (ready <= 0)
        return;
    if (waits[2].revents != 0)
        m_reader.Woken();
    if (waits[1].revents != 0 && !m_output.OnReady(*m_port, waits[1].revents))
        m_bHungUp = true; // the receive thread finds it dead soon, and says so
    if (waits[0].revents != 0)
        readInput();
    // The clients' results first: they belong to the clients as they were polled, and
    // Deliver may let one go.
    if (m_server)
        m_server->OnReady(waits, serverAt);
    if (waits[4].revents != 0)
    {
        std::string came;
        m_shareWatch.Take(came);
        m_server->Deliver(came.data(), came.size());
    }
}

bool CSession::reconnect()
{
    CConsole::Get().Note(m_options.device + " went away; waiting for it to come back");
    m_port.reset();
    for (;;)
    {
        // Piped input stays unread meanwhile, so that nothing of it is lost.
        if (m_setup.interactive)
        {
            struct pollfd wait = {STDIN_FILENO, POLLIN, 0};
            if (::poll(&wait, 1, 100) > 0 && (!readInput() || m_bQuit))
                return false;
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!DeviceIsThere(m_options.device))
            continue;
        int status = eExitOk;
        m_port = OpenPort(m_current, status);
        if (m_port)
        {
            CConsole::Get().Note(m_options.device + " is back");
            m_bHungUp = false;
            return true;
        }
        // There but not ready yet (its node comes before its driver is done): wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}

int CSession::untilExpiry()
{
    if (m_options.exitAfterMs < 0)
        return -1;
    const long long left = m_traffic.Last() + m_options.exitAfterMs - m_traffic.NowMs();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0;
}

void CSession::waitIdle()
{
    const long long ended = m_traffic.NowMs();
    while (!m_reader.Gone() && !outputFailed())
    {
        const long long quietSince = std::max(ended, m_traffic.LastArrival());
        const long long left = quietSince + m_options.idleMs - m_traffic.NowMs();
        if (left <= 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
}

int CSession::Run()
{
    if (!m_options.listen.empty() && !startSharing())
        return eExitFailure;
    m_reader.Start(*m_port);
    if (m_setup.script != nullptr)
        startScript(*m_setup.script);
    bool lost = false;
    for (;;)
    {
        if (outputFailed() || m_bQuit || m_iInputErrno != 0 || m_bScriptEndsSession)
            break;
        if (m_reader.Gone())
        {
            if (m_keys.Asking())
            {
                m_keys.StopAsking();
                message("cancelled");
            }
            if (m_script)
            {
                m_script->DeviceGone(m_options.device);
                m_bGoneSaid = true;
                scriptEnded();
            }
            m_reader.Stop();
            if (m_bScriptEndsSession || !m_options.reconnect || !reconnect())
            {
                lost = !m_bQuit && m_iInputErrno == 0;
                break;
            }
            m_reader.Start(*m_port);
            continue;
        }
        if (m_bInputEnded && !m_setup.interactive && !m_bHungUp)
        {
            const COutput::eDrain drained = m_output.Drain(*m_port);
            if (drained == COutput::eGone)
            {
                m_bHungUp = true;
                continue; // the receive thread says when the device is dead
            }
            if (drained == COutput::eDrained)
            {
                waitIdle();
                lost = m_reader.Gone();
            }
            m_bNotSent = drained == COutput::eNotSent;
            break;
        }
        if (m_bInputEnded && m_setup.interactive)
            break;
        int scriptWait = -1;
        if (m_script && connected())
        {
            scriptWait = m_script->Advance();
            if (m_script->Ended())
            {
                scriptEnded();
                continue;
            }
        }
        const int expiry = untilExpiry();
        if (expiry == 0)
        {
            if (m_setup.interactive)
                message("nothing sent or received for " + std::to_string(m_options.exitAfterMs) + " ms; ending");
            break;
        }
        step(expiry < 0 || (scriptWait >= 0 && scriptWait < expiry) ? scriptWait : expiry);
    }

    // Every way out with a live port: what was queued goes out first, within its time.
    if (m_port && !m_bNotSent && !lost && !m_reader.Gone() && !m_bHungUp)
        m_bNotSent = m_output.Drain(*m_port) == COutput::eNotSent;
    if (m_bNotSent)
    {
        m_port->Flush(); // what is left would hold up the close for good
        message(std::to_string(m_output.NotSent()) + " bytes were not sent to " + m_options.device);
    }
    m_reader.Stop();
    if (!m_setup.view.Finish())
        m_bShowFailed = true;

    if (outputFailed())
    {
        message(m_setup.view.Failure());
        return eExitFailure;
    }
    if (m_iInputErrno != 0)
    {
        message(std::string("standard input failed: ") + std::strerror(m_iInputErrno));
        return eExitFailure;
    }
    if (lost || (m_reader.Gone() && !m_bQuit))
    {
        if (!m_bGoneSaid)
            message(m_options.device + " went away");
        return eExitPortGone;
    }
    if (m_iScriptStatus != eExitOk)
        return m_iScriptStatus;
    return m_bNotSent ? eExitFailure : eExitOk;
}

} // namespace

int RunSession(const CSessionSetup& setup, std::unique_ptr<CSerialPort>& port)
{
    CSession session(setup, port);
    return session.Run();
}

} // namespace sercat
