// SPDX-License-Identifier: MIT
#include "sources/Keys.h"

#include <utility>

namespace sercat
{

namespace
{

// In raw mode the terminal passes this on as a byte and raises no signal, so it has to be
// recognised here.
constexpr char kCtrlC = 0x03;
constexpr char kEsc = 0x1b;

CKeyAction action(CKeyAction::eKind kind, std::string text = std::string(), eCommand command = eCommandUnknown)
{
    CKeyAction result;
    result.kind = kind;
    result.text = std::move(text);
    result.command = command;
    return result;
}

// Case matters: x sends where X receives. A key without a command still gives a command action,
// with eCommandUnknown.
eCommand commandOf(char key)
{
    switch (key)
    {
    case 'q':
    case 'Q': return eCommandQuit;
    case 'b': return eCommandBreak;
    case 'p': return eCommandPulseDtr;
    case 'd': return eCommandToggleDtr;
    case 'r': return eCommandToggleRts;
    case 's': return eCommandShowLines;
    case 'x': return eCommandSendXmodem;
    case 'y': return eCommandSendYmodem;
    case 'X': return eCommandReceiveXmodem;
    case 'Y': return eCommandReceiveYmodem;
    case 'f': return eCommandSendFile;
    case 'R': return eCommandRunScript;
    case 'B': return eCommandSetSpeed;
    case 'P': return eCommandSetFraming;
    case 'F': return eCommandCycleFlow;
    case 'l': return eCommandToggleLog;
    case 't': return eCommandToggleStamps;
    case 'e': return eCommandToggleEcho;
    case 'v': return eCommandToggleHex;
    case 'h':
    case '?': return eCommandHelp;
    default: return eCommandUnknown;
    }
}

} // namespace

std::string EscapeName(char escape)
{
    // The control codes lie 0x40 below their letters: 0x1d + 0x40 is 0x5d, "]", and 0x01 gives
    // "A".
    return std::string("Ctrl-") + static_cast<char>(escape + '@');
}

// One byte in, one action out; what a byte means depends on the mode that earlier bytes, Ask and
// SetRunning left behind.
CKeyAction CKeys::Take(char c)
{
    switch (m_eMode)
    {
    case eModeAsking: return edit(c);
    case eModeRunning:
        if (c != kCtrlC && c != m_setup.escape)
            return action(CKeyAction::eNone); // while a file or a script goes out, what is typed does not
        // If something still runs after the cancel, the caller's next SetRunning(true) brings the
        // mode back.
        m_eMode = eModeTyping;
        return action(CKeyAction::eCancel);
    case eModeEscape:
        // The escape key holds for a single key, so the mode goes back first, whichever way the
        // key is then taken.
        m_eMode = eModeTyping;
        if (c == m_setup.escape)
            return action(CKeyAction::eSend, std::string(1, c)); // typed twice: sent once
        return action(CKeyAction::eRunCommand, std::string(), commandOf(c));
    case eModeTyping: break;
    }
    // For piped or network input the same byte is plain data and goes on to the conversions below.
    if (m_setup.interactive && c == m_setup.escape)
    {
        m_eMode = eModeEscape;
        return action(CKeyAction::eNone);
    }
    if ((c == '\r' && m_setup.mapOutCrToCrLf) || (c == '\n' && m_setup.mapOutLfToCrLf))
        return action(CKeyAction::eSend, "\r\n");
    // Each conversion returns at once, so with this one and the next both on, DEL and BS change
    // places and neither is turned back.
    if (c == 0x7f && m_setup.mapOutDelToBs)
        return action(CKeyAction::eSend, "\b");
    if (c == '\b' && m_setup.mapOutBsToDel)
        return action(CKeyAction::eSend, "\x7f");
    return action(CKeyAction::eSend, std::string(1, c));
}

// Enter hands over the line, the other ending keys an empty answer; all of them leave the
// question's mode, so the next byte is typing again.
CKeyAction CKeys::edit(char c)
{
    if (c == '\r' || c == '\n' || c == kCtrlC || c == kEsc || c == m_setup.escape)
    {
        std::string answer = c == '\r' || c == '\n' ? m_sLine : std::string();
        m_sLine.clear();
        m_eMode = eModeTyping;
        return action(CKeyAction::eAnswer, std::move(answer));
    }
    // Backspace on an empty line falls through to eNone and nothing is redrawn. The cast below
    // lets bytes from 0x80 up, as in UTF-8 names, into the line where char is signed; other
    // control codes are dropped.
    if ((c == 0x7f || c == '\b') && !m_sLine.empty())
        m_sLine.pop_back();
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
        m_sLine += c;
    else
        return action(CKeyAction::eNone);
    return action(CKeyAction::eLine, m_sLine);
}

void CKeys::Ask()
{
    m_eMode = eModeAsking;
    m_sLine.clear();
}

void CKeys::StopAsking()
{
    if (m_eMode == eModeAsking)
        m_eMode = eModeTyping;
    m_sLine.clear();
}

// Called before every typed byte, mostly with false, so false may only end the running mode: a
// reset in any case would lose a pending escape key or an open question.
void CKeys::SetRunning(bool running)
{
    if (running)
        m_eMode = eModeRunning;
    else if (m_eMode == eModeRunning)
        m_eMode = eModeTyping;
}

std::string CKeys::Help(char escape)
{
    return "commands after " + EscapeName(escape) +
           ": q quit, b send a break, p pulse DTR, d toggle DTR, r toggle RTS, s show the lines, "
           "x send by XMODEM, y send by YMODEM, X receive by XMODEM, Y receive by YMODEM, "
           "f send a file as it is, R run a script, B set the speed, P set the framing, F change the flow control, "
           "l start or stop the log, t toggle the stamps, e toggle the local echo, v toggle the hex view, "
           "h this list, " +
           EscapeName(escape) + " send " + EscapeName(escape);
}

} // namespace sercat
