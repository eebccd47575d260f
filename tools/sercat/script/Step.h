// SPDX-License-Identifier: MIT
// One step of a script: what it does, its text, and where it was written (a file's line
// or a command-line option), for the messages.
#ifndef SERCAT_SCRIPT_STEP_H
#define SERCAT_SCRIPT_STEP_H

#include "Pattern.h"
#include "Values.h"

#include "transfer/FileTransfer.h"

#include <memory>
#include <string>
#include <vector>

namespace sercat
{
namespace script
{

enum eStepKind
{
    eStepExpect,     // pattern: wait for it in what arrived since the previous match
    eStepSend,       // text: out through the output, at its pace
    eStepSendEchoed, // text: a byte at a time, each after the echo of the one before
    eStepSleep,      // number: milliseconds
    eStepTimeout,    // number: milliseconds, for the steps that follow
    eStepFailOn,     // pattern: a match fails the expect steps that follow
    eStepFailOnNone, // the failure patterns set so far no longer count
    eStepBreak,      // a real break on the line
    eStepDtrPulse,   // DTR off for 250 ms
    eStepTransfer,   // files, by the step's transfer: one to send or receive into, a batch, a directory
    eStepExit,       // number: the exit status
    eStepSet,        // valueName: set to the text's bytes
    eStepCapture     // names: the groups of the last expect-re's match, in order
};

struct CStep
{
    eStepKind kind = eStepExpect;
    std::string name;   // as written: "expect" in a file, "--expect" on the command line
    std::string origin; // "boot.script:7", or "step 3" on the command line
    std::string text;   // as written, for the messages
    std::string bytes;  // send: the bytes, escapes turned into what they stand for
    std::shared_ptr<const CPattern> pattern;
    std::vector<std::string> files;
    eTransferMode transfer = eTransferNone; // eStepTransfer's
    long number = 0;
    bool regex = false; // the text is a regular expression
    // A text or files that refer to values (@{NAME}): their bytes, pattern and paths are
    // made when the step begins, from the values then; `expanded` shows them.
    std::shared_ptr<const CTemplate> written;
    std::vector<CTemplate> writtenFiles;
    std::string expanded;
    std::string valueName;          // set's
    std::vector<std::string> names; // capture's
};

} // namespace script
} // namespace sercat

#endif // SERCAT_SCRIPT_STEP_H
