// SPDX-License-Identifier: MIT
// What each part is given of the command line: the options turned into the setups of the
// line, the view, the transfers and the session. Only the command line knows COptions.
#ifndef SERCAT_CLI_SETUPS_H
#define SERCAT_CLI_SETUPS_H

#include "cli/Options.h"
#include "line/Device.h"
#include "script/Step.h"
#include "sources/Sources.h"
#include "transfer/FileTransfer.h"
#include "view/Views.h"

#include <vector>

namespace sercat
{

CPortSetup PortSetup(const COptions& options);
CViewSetup ViewSetup(const COptions& options);
CTransferSetup TransferSetup(const COptions& options);
// interactive: standard input is a terminal in raw mode; steps: the script from the
// start, or nullptr.
CRunSetup RunSetup(const COptions& options, bool interactive, const std::vector<script::CStep>* steps);

} // namespace sercat

#endif // SERCAT_CLI_SETUPS_H
