// SPDX-License-Identifier: MIT
#include "sources/Sources.h"

#include "sources/FileFeed.h"

namespace sercat
{

int RunSession(const CRunSetup& setup, std::unique_ptr<CDevice>& port, CReceivedView& view)
{
    CSessionPort sessionPort(port, setup.line, setup.transfers, setup.use, view);
    CSession session(setup.session, sessionPort);
    CLoop& loop = session.Loop();

    CScriptSource script(setup.script, sessionPort, loop);
    CFileFeed feed(sessionPort);
    CCommands commands(setup.commands, sessionPort, loop, view, feed, script);
    CKeyboard keyboard(setup.keyboard, sessionPort, loop, commands);
    commands.SetAsker(keyboard);
    std::unique_ptr<CShareSource> share;
    if (setup.share)
        share.reset(new CShareSource(setup.shareSetup, sessionPort));

    // The order of their waits: what a script and a file queue first, then what is
    // typed, then the network's clients.
    session.Add(script);
    session.Add(feed);
    session.Add(keyboard);
    if (share)
        session.Add(*share);
    return session.Run();
}

} // namespace sercat
