// SPDX-License-Identifier: MIT
// Where the session's parts are wired: the port, the loop, and each source in the order
// of its waits. A new source is one line here.
#ifndef SERCAT_SOURCES_SOURCES_H
#define SERCAT_SOURCES_SOURCES_H

#include "line/Device.h"
#include "session/Session.h"
#include "session/SessionPort.h"
#include "sources/Commands.h"
#include "sources/Keyboard.h"
#include "sources/Script.h"
#include "sources/Share.h"
#include "transfer/FileTransfer.h"
#include "view/Views.h"

#include "cserialport/SerialPort.h"

#include <memory>

namespace sercat
{

struct CRunSetup
{
    CSessionSetup session;
    CPortSetup line;
    CTransferSetup transfers;
    CPortUse use;
    CKeyboardSetup keyboard;
    CCommandsSetup commands;
    CScriptSetup script;
    bool share = false; // --listen, --listen-raw
    CShareSetup shareSetup;
};

// Runs the session on the open port; returns its exit status.
int RunSession(const CRunSetup& setup, std::unique_ptr<CDevice>& port, CReceivedView& view);

} // namespace sercat

#endif // SERCAT_SOURCES_SOURCES_H
