// SPDX-License-Identifier: MIT
#include "sources/Keyboard.h"

#include "base/Console.h"

#include <cerrno>
#include <unistd.h>

namespace sercat
{

// Decides anew in each pass whether standard input is read at all; bytes left unread stay with the
// system until a later pass takes them.
void CKeyboard::Prepare(CWaits& waits)
{
    // A question's keys are taken whatever the output's queue holds.
    const bool take = !m_bEnded && (m_setup.keys.interactive || m_setup.readPiped) &&
                      (m_keys.Asking() || (m_port.Connected() ? m_port.TakesInput() : m_setup.keys.interactive));
    // The slot is added even when nothing is to be read: poll passes over a descriptor of -1, so
    // Ready then finds no events in it.
    m_uSlot = waits.Add(take ? STDIN_FILENO : -1, POLLIN);
}

void CKeyboard::Ready(const CWaits& waits)
{
    if (waits.Events(m_uSlot) != 0)
        read();
}

void CKeyboard::read()
{
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // Neither is an end of input: the next pass tries again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0)
    {
        m_bEnded = true;
        if (n < 0)
            m_loop.InputFailed(errno);
        else
            m_loop.InputEnded();
        return;
    }
    take(chunk, static_cast<std::size_t>(n));
}

// Plain bytes gather into one Send, but a command flushes them first: "ab", the escape key and b
// send "ab" before the break.
void CKeyboard::take(const char* data, std::size_t size)
{
    std::string bytes;
    bool dropRest = false; // the rest of what came with an answer or a command is dropped
    for (std::size_t i = 0; i < size && !dropRest && !m_commands.Quitting(); ++i)
    {
        // Asked for every byte, since a script or a file may have begun or ended since the last
        // one.
        m_keys.SetRunning(m_commands.Running());
        const CKeyAction action = m_keys.Take(data[i]);
        switch (action.kind)
        {
        case CKeyAction::eNone: break;
        case CKeyAction::eSend: bytes += action.text; break;
        case CKeyAction::eRunCommand:
            m_port.Send(bytes); // what was typed before the command goes first
            bytes.clear();
            dropRest = m_commands.Run(action.command);
            break;
        case CKeyAction::eCancel: m_commands.Cancel(); break;
        // An edit draws the whole question again with the line as it now stands.
        case CKeyAction::eLine: CConsole::Get().Ask(m_sQuestion + action.text); break;
        case CKeyAction::eAnswer:
        {
            dropRest = true; // nothing typed with the answer goes to the device
            // Copied and reset before Answered runs, so that a question opened from in there would
            // keep its own command.
            const eCommand asked = m_eAsked;
            m_eAsked = eCommandUnknown;
            CConsole::Get().EndQuestion();
            // The steady clock keeps this right when the system's time is changed.
            const auto since = std::chrono::steady_clock::now() - m_askedAt;
            m_commands.Answered(asked, action.text,
                                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
            break;
        }
        }
    }
    m_port.Send(bytes);
}

void CKeyboard::Ask(eCommand command, const std::string& question)
{
    m_eAsked = command;
    m_askedAt = std::chrono::steady_clock::now();
    m_sQuestion = question;
    m_keys.Ask();
    CConsole::Get().Ask(m_sQuestion);
}

// m_eAsked may keep its old value: CKeys gives no answer until Ask opens the next question, which
// sets it again.
bool CKeyboard::DeviceGone()
{
    if (m_keys.Asking())
    {
        m_keys.StopAsking();
        CConsole::Get().EndQuestion();
        CConsole::Get().Say("cancelled");
    }
    return false;
}

} // namespace sercat
