// SPDX-License-Identifier: MIT
// The session: standard input to the port through the output path, the escape key's
// commands on a terminal, a script's steps, the end of the input, and the way back after
// a replug; the reader shows what comes meanwhile.
#ifndef SERCAT_SESSION_H
#define SERCAT_SESSION_H

#include "Device.h"
#include "Options.h"
#include "Views.h"
#include "script/Step.h"

#include <memory>
#include <vector>

namespace sercat
{

struct CSessionSetup
{
    const COptions& options;
    bool interactive = false; // standard input is a terminal in raw mode: the escape key works
    CReceivedView& view;
    // A script to run from the start (--script, --expect, ...), or none. Without a
    // terminal (or with --exit-after-script) the session ends with it.
    const std::vector<script::CStep>* script = nullptr;
};

// Runs until standard input ends (all of it sent, and nothing has come for the idle
// time), the user quits, nothing has moved for --exit-after, the device goes away (for
// good, without --reconnect), or a script that ends the session ends. Returns the exit status. Every way out with the
// port still there leaves its output sent, or flushed with a message when it could not be.
int RunSession(const CSessionSetup& setup, std::unique_ptr<CSerialPort>& port);

} // namespace sercat

#endif // SERCAT_SESSION_H
