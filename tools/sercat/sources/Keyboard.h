// SPDX-License-Identifier: MIT
// Standard input: on a terminal the keys, with the escape key's commands and the lines
// of their questions; otherwise the bytes for the device. Input is taken only as fast as
// the device takes it: what waits beyond the output's queue waits unread, in the pipe or
// the terminal, so that nothing is lost and a paste into a device that takes nothing
// grows no memory. Piped input waits too while the device is away; keys on a terminal
// are read then, for the commands, and what they would send is dropped.
#ifndef SERCAT_SOURCES_KEYBOARD_H
#define SERCAT_SOURCES_KEYBOARD_H

#include "session/Port.h"
#include "session/Source.h"
#include "sources/Commands.h"
#include "sources/Keys.h"

#include <chrono>
#include <string>

namespace sercat
{

struct CKeyboardSetup
{
    CKeySetup keys;
    // Without a terminal standard input is read only when nothing else is the input: no
    // script, no network clients.
    bool readPiped = true;
};

class CKeyboard : public CSource, public CAsker
{
public:
    CKeyboard(const CKeyboardSetup& setup, CPort& port, CLoop& loop, CCommands& commands)
        : m_setup(setup), m_port(port), m_loop(loop), m_commands(commands), m_keys(setup.keys)
    {
    }

    void Prepare(CWaits& waits) override;
    void Ready(const CWaits& waits) override;
    bool DeviceGone() override;

    void Ask(eCommand command, const std::string& question) override;

private:
    // Reads what standard input has, once it was ready.
    void read();
    void take(const char* data, std::size_t size);

    const CKeyboardSetup m_setup;
    CPort& m_port;
    CLoop& m_loop;
    CCommands& m_commands;
    CKeys m_keys;
    bool m_bEnded = false; // standard input ended or failed: not read again
    std::size_t m_uSlot = 0;
    eCommand m_eAsked = eCommandUnknown; // the command whose question is open
    std::chrono::steady_clock::time_point m_askedAt;
    std::string m_sQuestion;
};

} // namespace sercat

#endif // SERCAT_SOURCES_KEYBOARD_H
