// SPDX-License-Identifier: MIT
// What the user types, a byte at a time, turned into what the session does: bytes for
// the device (with the output conversions), the escape key's commands, the cancel of a
// file that goes out as it is or of a script, and the line of a question (a file's
// name). No I/O: the session carries each action out, so the keys are tested in-process.
#ifndef SERCAT_KEYS_H
#define SERCAT_KEYS_H

#include <string>

namespace sercat
{

struct CKeySetup
{
    char escape = 0x1d;
    bool interactive = false; // a terminal in raw mode: only then is the escape key a key
    bool mapOutCrToCrLf = false;
    bool mapOutLfToCrLf = false;
    bool mapOutDelToBs = false;
    bool mapOutBsToDel = false;
};

enum eCommand
{
    eCommandQuit,          // q
    eCommandBreak,         // b
    eCommandPulseDtr,      // p
    eCommandToggleDtr,     // d
    eCommandToggleRts,     // r
    eCommandShowLines,     // s
    eCommandSendXmodem,    // x
    eCommandSendYmodem,    // y
    eCommandReceiveXmodem, // X
    eCommandReceiveYmodem, // Y
    eCommandSendFile,      // f: a file as it is
    eCommandRunScript,     // R: a script file
    eCommandSetSpeed,      // B: a speed, asked for
    eCommandSetFraming,    // P: a framing (8N1, 7E1, ...), asked for
    eCommandCycleFlow,     // F: none, RTS/CTS, XON/XOFF in turn
    eCommandToggleLog,     // l: the log started (a file asked for, when none was given) or stopped
    eCommandToggleStamps,  // t
    eCommandToggleEcho,    // e
    eCommandToggleHex,     // v
    eCommandHelp,          // h, ?
    eCommandUnknown
};

struct CKeyAction
{
    enum eKind
    {
        eNone,       // nothing to do (a key dropped, the escape key waiting for its command)
        eSend,       // text: for the device
        eRunCommand, // command
        eCancel,     // what runs (a file that goes out as it is, a script): cancelled
        eLine,       // text: the question's line, edited
        eAnswer      // text: the question's answer; empty when the user cancelled
    };
    eKind kind = eNone;
    std::string text;
    eCommand command = eCommandUnknown;
};

// "Ctrl-]", "Ctrl-A": the escape key as messages name it.
std::string EscapeName(char escape);

class CKeys
{
public:
    explicit CKeys(const CKeySetup& setup) : m_setup(setup) {}

    CKeyAction Take(char c);

    // A question from now on: the keys edit its line until Enter answers it, or Ctrl-C,
    // Esc, the escape key or Enter on an empty line cancels it.
    void Ask();
    // The question ends unanswered (the device went away meanwhile).
    void StopAsking();
    bool Asking() const { return m_eMode == eModeAsking; }
    // A file goes out as it is, or a script runs: Ctrl-C or the escape key cancels it, the
    // rest is dropped (nothing typed meanwhile gets between what they send).
    void SetRunning(bool running);

    // The commands, for the help text.
    static std::string Help(char escape);

private:
    enum eMode
    {
        eModeTyping,
        eModeEscape, // the escape key came: the next key is a command
        eModeRunning,
        eModeAsking
    };
    CKeyAction edit(char c);

    CKeySetup m_setup;
    eMode m_eMode = eModeTyping;
    std::string m_sLine; // the question's line
};

} // namespace sercat

#endif // SERCAT_KEYS_H
