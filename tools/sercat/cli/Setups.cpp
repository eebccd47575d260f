// SPDX-License-Identifier: MIT
#include "cli/Setups.h"

namespace sercat
{

CPortSetup PortSetup(const COptions& options)
{
    CPortSetup setup;
    setup.device = options.device;
    setup.baud = options.baud;
    setup.framing = options.framing;
    setup.flow = options.flow;
    setup.dtr = options.dtr;
    setup.rts = options.rts;
    setup.lock = options.lock;
    return setup;
}

// Takes just the mappings of received bytes; those of sent bytes go to the keyboard's keys in
// RunSetup.
CViewSetup ViewSetup(const COptions& options)
{
    CViewSetup setup;
    setup.hex = options.hex;
    setup.timestamp = options.timestamp;
    setup.logFile = options.logFile;
    setup.logTimestamps = options.logTimestamps;
    setup.echo = options.echo;
    setup.mapInLfToCrLf = options.mapInLfToCrLf;
    setup.mapInCrToLf = options.mapInCrToLf;
    setup.mapInIgnoreCr = options.mapInIgnoreCr;
    return setup;
}

// The escape byte set here is also given to the keys and the commands in RunSetup, all from
// options.escape, so a change to where it comes from has to reach all three.
CTransferSetup TransferSetup(const COptions& options)
{
    CTransferSetup setup;
    setup.escape = options.escape;
    setup.blockSize = options.blockSize;
    setup.maxSize = options.maxSize;
    setup.overwrite = options.overwrite;
    setup.keepPartial = options.keepPartial;
    return setup;
}

// steps is null when there is no script. The pointer is handed on and no step is copied here, so
// the list must outlive the use of the returned setup.
CRunSetup RunSetup(const COptions& options, bool interactive, const std::vector<script::CStep>* steps)
{
    CRunSetup setup;
    setup.session.interactive = interactive;
    setup.session.idleMs = options.idleMs;
    setup.session.exitAfterMs = options.exitAfterMs;
    setup.session.reconnect = options.reconnect;
    setup.line = PortSetup(options);
    setup.transfers = TransferSetup(options);
    setup.use.interactive = interactive;
    setup.use.quiet = options.quiet;
    setup.use.charDelayMs = options.charDelayMs;
    setup.use.lineDelayMs = options.lineDelayMs;

    // A reference into setup, so these lines fill the keyboard's own keys. They must be complete
    // before the share block below, which assigns them to shareSetup.keys.
    CKeySetup& keys = setup.keyboard.keys;
    keys.escape = options.escape;
    keys.interactive = interactive;
    keys.mapOutCrToCrLf = options.mapOutCrToCrLf;
    keys.mapOutLfToCrLf = options.mapOutLfToCrLf;
    keys.mapOutDelToBs = options.mapOutDelToBs;
    keys.mapOutBsToDel = options.mapOutBsToDel;
    // Without a terminal, a script or the network's clients are the input.
    setup.keyboard.readPiped = steps == nullptr && options.listen.empty();
    setup.commands.escape = options.escape;
    setup.commands.overwrite = options.overwrite;

    setup.script.steps = steps;
    setup.script.values = options.values;
    // Without a terminal the script's end always ends the session; on one, just with
    // --exit-after-script.
    setup.script.endsSession = !interactive || options.exitAfterScript;
    setup.script.verbose = options.verbose;
    setup.script.overwrite = options.overwrite;

    // An empty address means no sharing, and shareSetup then keeps its defaults.
    setup.share = !options.listen.empty();
    if (setup.share)
    {
        std::string error; // checked with the options
        // The option names the raw form and the setup the telnet one, hence the negation: without
        // --listen-raw, telnet is on.
        setup.shareSetup.listen.telnet = !options.listenRaw;
        setup.shareSetup.listen.clients = options.listenClients;
        share::ParseListenAddress(options.listen, setup.shareSetup.listen, error);
        setup.shareSetup.keys = keys;
        setup.shareSetup.log = options.verbose || interactive;
    }
    return setup;
}

} // namespace sercat
