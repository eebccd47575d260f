// SPDX-License-Identifier: MIT
#include "sources/Commands.h"

#include "base/Console.h"
#include "script/Run.h"
#include "transfer/FileCheck.h"

#include <cerrno>
#include <cstdlib>
#include <sys/ioctl.h>

namespace sercat
{

namespace
{

void message(const std::string& text)
{
    CConsole::Get().Say(text);
}

// The transfers' keys: what each does, and its question (none: Y receives into the
// working directory at once).
struct CTransferKey
{
    eCommand command;
    eTransferMode mode;
    // A null question marks a transfer that transferCommand starts at once; such a key must not
    // reach ask().
    const char* question;
};

const CTransferKey kTransferKeys[] = {
    {eCommandSendXmodem, eSendXmodem, "XMODEM: file to send: "},
    {eCommandSendYmodem, eSendYmodem, "YMODEM: file to send: "},
    {eCommandReceiveXmodem, eReceiveXmodem, "XMODEM: file to receive into: "},
    {eCommandReceiveYmodem, eReceiveYmodem, nullptr},
};

// Null for a command outside the table. That includes eCommandSendFile, which goes through m_feed
// and has no transfer mode.
const CTransferKey* transferKey(eCommand command)
{
    for (const CTransferKey& key : kTransferKeys)
        if (key.command == command)
            return &key;
    return nullptr;
}

} // namespace

// True only when a transfer was run within the call, which is the case for receiving by YMODEM. A
// command that asks a question first returns false, and its work starts in Answered.
bool CCommands::Run(eCommand command)
{
    switch (command)
    {
    case eCommandQuit:
        m_bQuit = true;
        m_loop.Quit();
        break;
    case eCommandToggleDtr:
    case eCommandToggleRts:
    case eCommandPulseDtr:
    case eCommandBreak:
    case eCommandShowLines: lineCommand(command); break;
    case eCommandSendXmodem:
    case eCommandSendYmodem:
    case eCommandReceiveXmodem:
    case eCommandReceiveYmodem:
    case eCommandSendFile: return transferCommand(command);
    case eCommandRunScript:
        // Checked before the question, so that no one types a name for nothing; Answered checks
        // again.
        if (!m_port.Connected())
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
    case eCommandHelp: message(CKeys::Help(m_setup.escape)); break;
    case eCommandUnknown: message("no command for that key; " + EscapeName(m_setup.escape) + " h lists them"); break;
    }
    return false;
}

// Each branch ends in one message, and the connection is checked first, so no line is touched
// without a port. Toggling RTS is refused under RTS/CTS, where flow control owns that line; DTR
// stays free.
void CCommands::lineCommand(eCommand command)
{
    CLine& line = m_port.Line();
    if (!m_port.Connected())
        message("not connected");
    else if (command == eCommandToggleRts && line.Flow() == eFlowRtsCts)
        message("RTS: driven by flow control (RTS/CTS)");
    else if (command == eCommandToggleDtr || command == eCommandToggleRts)
        message(line.Toggle(command == eCommandToggleDtr ? TIOCM_DTR : TIOCM_RTS));
    else if (command == eCommandPulseDtr)
        message(line.PulseDtr());
    else if (command == eCommandBreak)
        message(line.SendBreak());
    else
    {
        // Cuts the last character of the joined text. The "\n" put in here means it is not empty,
        // so size() - 1 cannot wrap.
        const std::string lines = line.Described() + "\n" + line.LinesDescribed("\n");
        message(lines.substr(0, lines.size() - 1));
    }
}

bool CCommands::transferCommand(eCommand command)
{
    const CTransferKey* key = transferKey(command);
    if (!m_port.Connected())
        message("not connected");
    else if (m_feed.Running())
        message("a file is still being sent; Ctrl-C cancels it");
    else if (key != nullptr && key->question == nullptr)
    {
        CTransferRequest request;
        request.mode = key->mode;
        request.target = ".";
        m_port.Transfer(request, nullptr);
        return true;
    }
    else
        ask(command);
    return false;
}

// A running script comes first; the file being sent is cancelled only when no script runs.
void CCommands::Cancel()
{
    if (m_script.Running())
        m_script.Stop();
    else
        m_feed.Cancel();
}

void CCommands::ask(eCommand command)
{
    const CTransferKey* key = transferKey(command);
    // The chain ends in the framing question, so a new command that asks something needs a branch
    // of its own or it gets that text. A key with a null question must not come here, as a
    // std::string cannot be made from null.
    const std::string question = key != nullptr                 ? key->question
                                 : command == eCommandSendFile  ? "file to send as it is: "
                                 : command == eCommandRunScript ? "script to run: "
                                 : command == eCommandToggleLog ? "log file (appended to): "
                                 : command == eCommandSetSpeed
                                     ? "speed (now " + std::to_string(m_port.Line().SpeedNow()) + "): "
                                     : "framing, as 8N1 or 7E1 (now " + FramingName(m_port.Line().Framing()) + "): ";
    // Without an asker the command ends here, and nothing is started.
    if (m_pAsker != nullptr)
        m_pAsker->Ask(command, question);
}

void CCommands::Answered(eCommand asked, const std::string& answer, int sinceMs)
{
    // Speed and framing are taken as typed; the other answers are file names, in which the home
    // directory is expanded.
    const std::string name = asked == eCommandSetSpeed || asked == eCommandSetFraming ? answer : HomeExpanded(answer);
    // The order matters: an empty answer cancels whatever was asked, and a log needs no port, so
    // it comes before the connection check. That check is made again because the port may have
    // gone while the answer was typed.
    if (name.empty())
        message("cancelled");
    else if (asked == eCommandToggleLog)
        startLog(name);
    else if (!m_port.Connected())
        message("not connected");
    else if (asked == eCommandRunScript)
        m_script.StartFile(name);
    else if (asked == eCommandSetSpeed)
        setSpeed(name);
    else if (asked == eCommandSetFraming)
        setFraming(name);
    else
        transferAnswered(asked, name, sinceMs);
}

void CCommands::transferAnswered(eCommand asked, const std::string& name, int sinceMs)
{
    const CTransferKey* key = transferKey(asked);
    std::string error;
    // XMODEM's receive is the one question here whose answer is a file to write; the others name a
    // file to send. Either check fails before anything has started, so a bad name costs only a
    // message.
    if (asked == eCommandReceiveXmodem ? !CheckReceiveTarget(name, false, m_setup.overwrite, error)
                                       : !CheckSendFile(name, error))
        message(error);
    else if (asked == eCommandSendFile)
        m_feed.Begin(name);
    else if (key != nullptr)
    {
        CTransferRequest request;
        request.mode = key->mode;
        // The same typed name is a source or a destination, depending on the mode.
        if (Sends(key->mode))
            request.files.push_back(name);
        else
            request.target = name;
        // The receiver's start that showed on the screen before the key, or while the name
        // was typed, is its start: the next may be seconds away (U-Boot's come 7 s apart).
        request.startByte = m_port.Received().LastByteWithin(sinceMs + script::CScriptRun::kStartSeenMs);
        m_port.Transfer(request, nullptr);
    }
}

void CCommands::changeSetting(eCommand command)
{
    // The view's settings are dealt with in the switch and return, so they work without a port.
    // Speed, framing and flow control fall out of it to the connection check below.
    switch (command)
    {
    case eCommandToggleStamps:
        m_view.SetStamps(!m_view.Stamps());
        message(std::string("time stamps ") + (m_view.Stamps() ? "on" : "off"));
        return;
    case eCommandToggleEcho:
        m_view.SetEchoing(!m_view.Echoing());
        message(std::string("local echo ") + (m_view.Echoing() ? "on" : "off"));
        return;
    case eCommandToggleHex:
        m_view.SetHex(!m_view.Hex()); // a failure to show is the view's to tell: the session ends
        message(std::string("hex view ") + (m_view.Hex() ? "on" : "off"));
        return;
    case eCommandToggleLog:
        // Three cases: a running log stops; a stopped one goes on in the same file without a
        // question, since its name is kept; with no name yet, one is asked for.
        if (m_view.Logging())
        {
            m_view.StopLog();
            message("log " + m_view.LogFile() + " stopped");
        }
        else if (!m_view.LogFile().empty())
            startLog(m_view.LogFile());
        else
            ask(command);
        return;
    default: break;
    }
    if (!m_port.Connected())
        message("not connected");
    else if (command == eCommandCycleFlow)
        cycleFlow();
    else
        ask(command);
}

void CCommands::cycleFlow()
{
    CLine& line = m_port.Line();
    // Goes round from none to RTS/CTS to XON/XOFF and back to none, starting from what the line
    // uses now.
    const eFlow next = line.Flow() == eFlowNone ? eFlowRtsCts : line.Flow() == eFlowRtsCts ? eFlowXonXoff : eFlowNone;
    std::string reason;
    // SetSettings takes framing and flow together, so the framing is passed back as it is;
    // setFraming does the reverse with the flow. On failure the message ends with the line's own
    // description, not with what was asked for.
    if (line.SetSettings(line.Framing(), next, reason))
        message(std::string("flow control: ") + FlowName(next));
    else
        message(std::string("flow control ") + FlowName(next) + " asked for, " + reason + "; " + line.Described());
}

void CCommands::setSpeed(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long baud = std::strtoul(text.c_str(), &end, 10);
    // The first character must be a digit, because strtoul would take "-1" and wrap it to a huge
    // number. "9600x" fails on *end, and the upper bound keeps the cast to unsigned int below from
    // cutting off high bits.
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || baud == 0 ||
        baud > 0xffffffffUL)
    {
        message("not a speed: '" + text + "'");
        return;
    }
    CLine& line = m_port.Line();
    std::string reason;
    // Both messages read the speed from the line, so they tell what it is set to and not just what
    // was typed.
    if (line.SetSpeed(static_cast<unsigned int>(baud), reason))
        message("speed: " + std::to_string(line.SpeedNow()));
    else
        message("speed " + text + " is not supported by " + m_port.Device() + ": " + reason + "; still " +
                std::to_string(line.SpeedNow()));
}

void CCommands::setFraming(const std::string& text)
{
    CFraming framing;
    // Parsed in full before the line is touched, so a typing error leaves the port's settings
    // alone.
    if (!ParseFraming(text, framing))
    {
        message("not a framing: '" + text + "' (data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2: 8N1, 7E1)");
        return;
    }
    CLine& line = m_port.Line();
    std::string reason;
    if (line.SetSettings(framing, line.Flow(), reason))
        message("framing: " + FramingName(framing));
    else
        message("framing " + FramingName(framing) + " asked for, " + reason + "; " + line.Described());
}

// Reached from a typed name and from the log key when a name is already known; an error is shown
// and the session goes on.
void CCommands::startLog(const std::string& name)
{
    std::string error;
    if (m_view.StartLog(name, error))
        message("logging to " + name + " (appended to)");
    else
        message(error);
}

} // namespace sercat
