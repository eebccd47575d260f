// SPDX-License-Identifier: MIT
// The escape key's commands: the line's (break, DTR, RTS, speed, framing, flow control),
// the view's (log, stamps, echo, hex), the transfers', a file fed as it is and a script
// run; some ask a question first, and act on its answer. The port stays open through
// every change, and the line's changes last across a reconnect.
#ifndef SERCAT_SOURCES_COMMANDS_H
#define SERCAT_SOURCES_COMMANDS_H

#include "session/Port.h"
#include "session/Source.h"
#include "sources/FileFeed.h"
#include "sources/Keys.h"
#include "sources/Script.h"
#include "view/Views.h"

#include <string>

namespace sercat
{

// Who asks the user a question: the keyboard, whose keys then edit its line.
class CAsker
{
public:
    virtual ~CAsker() = default;
    virtual void Ask(eCommand command, const std::string& question) = 0;
};

struct CCommandsSetup
{
    char escape = 0x1d;
    bool overwrite = false; // a received file may replace one
};

class CCommands
{
public:
    CCommands(const CCommandsSetup& setup, CPort& port, CLoop& loop, CReceivedView& view, CFileFeed& feed,
              CScriptSource& script)
        : m_setup(setup), m_port(port), m_loop(loop), m_view(view), m_feed(feed), m_script(script)
    {
    }
    void SetAsker(CAsker& asker) { m_pAsker = &asker; }

    // Carries a command out; true when the rest of what was typed with it is dropped
    // (a transfer ran meanwhile).
    bool Run(eCommand command);
    // A question's answer, empty when cancelled; sinceMs: how long it was open.
    void Answered(eCommand asked, const std::string& answer, int sinceMs);
    // Ctrl-C or the escape key while something runs: a script, or the file being fed.
    void Cancel();
    // A script runs or a file is being fed: the keys only cancel meanwhile.
    bool Running() const { return m_feed.Running() || m_script.Running(); }
    bool Quitting() const { return m_bQuit; }

private:
    void lineCommand(eCommand command);
    // True when a transfer ran.
    bool transferCommand(eCommand command);
    // The keys that change the view (l, t, e, v) and the line (B, P, F).
    void changeSetting(eCommand command);
    void ask(eCommand command);
    void transferAnswered(eCommand asked, const std::string& name, int sinceMs);
    void setSpeed(const std::string& text);
    void setFraming(const std::string& text);
    void cycleFlow();
    void startLog(const std::string& name);

    const CCommandsSetup m_setup;
    CPort& m_port;
    CLoop& m_loop;
    CReceivedView& m_view;
    CFileFeed& m_feed;
    CScriptSource& m_script;
    CAsker* m_pAsker = nullptr;
    bool m_bQuit = false;
};

} // namespace sercat

#endif // SERCAT_SOURCES_COMMANDS_H
