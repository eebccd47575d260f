// SPDX-License-Identifier: MIT
// The script's steps, one row each: the word a script file and the command line use,
// what it does, the value it takes, the transfer it is, and its line in --help. The
// parser reads steps by this table, and the command line makes an option of each row.
#ifndef SERCAT_SCRIPT_STEPS_H
#define SERCAT_SCRIPT_STEPS_H

#include "Step.h"

#include "transfer/FileTransfer.h"

#include <string>

namespace sercat
{
namespace script
{

enum eStepValue
{
    eValueNone,
    eValueText,    // bytes, with escapes
    eValueRegex,   // a regular expression, with the escapes that make bytes
    eValueMs,      // whole milliseconds
    eValueSeconds, // seconds, with a fraction if need be
    eValueStatus,  // 0 to 255
    eValueFile,    // one file
    eValueFiles,   // one or more
    eValueAssign,  // a value's name, then a text (set NAME TEXT)
    eValueNames    // values' names
};

struct CStepWord
{
    const char* name;
    eStepKind kind;
    eStepValue value;
    eTransferMode transfer; // eStepTransfer's; eTransferNone for every other kind
    const char* argument;   // the value's name in --help; nullptr for none
    const char* help;       // its lines in --help
    bool option = true;     // an option of the command line too (--set is not this step)
};

// The steps, in the order --help lists them (the transfers among the transfer options).
extern const CStepWord kStepWords[];
extern const std::size_t kStepWordCount;

// The row of a step's word; nullptr for none.
const CStepWord* StepNamed(const std::string& name);

// The transfer a step's word makes; eTransferNone for a word that is no transfer.
eTransferMode TransferOfStep(const std::string& name);

} // namespace script
} // namespace sercat

#endif // SERCAT_SCRIPT_STEPS_H
