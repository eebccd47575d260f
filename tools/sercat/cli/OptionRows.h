// SPDX-License-Identifier: MIT
// The table of sercat's options: each row its names, its value, its lines in --help and
// what it sets. The getopt table, --help (and so the manual page) come from these rows.
#ifndef SERCAT_CLI_OPTIONROWS_H
#define SERCAT_CLI_OPTIONROWS_H

#include "cli/Options.h"

#include <string>
#include <vector>

namespace sercat
{

enum ePart
{
    ePartSession,  // "Options:"
    ePartTransfer, // "File transfers, instead of a session"
    ePartScript,   // "Scripts"
    ePartShare     // "Sharing the port"
};

struct COptionRow;
// Takes an option's value (empty for one that takes none) into the options; false with
// the message otherwise.
using Setter = bool (*)(const COptionRow& row, const char* value, COptions& options, std::string& error);

// One option: its names, its value, its help and what it sets.
struct COptionRow
{
    COptionRow(const char* longName, char shortName, const char* valueName, ePart inPart, std::string helpText,
               Setter setter)
        : name(longName), letter(shortName), argument(valueName), part(inPart), help(std::move(helpText)), set(setter)
    {
    }
    // An option that takes no value and sets one flag.
    COptionRow(const char* longName, char shortName, ePart inPart, std::string helpText, bool COptions::*flagSet,
               bool value = true)
        : name(longName), letter(shortName), argument(nullptr), part(inPart), help(std::move(helpText)), flag(flagSet),
          to(value)
    {
    }

    const char* name;     // the long name
    char letter;          // the short one; 0 for none
    const char* argument; // the value's name in the help; nullptr when it takes none
    ePart part;
    // Its lines in the help, each after the first at the text's column; one that starts
    // with a line feed starts below the names.
    std::string help;
    Setter set = nullptr;
    bool COptions::*flag = nullptr;
    bool to = true;
};

// "--NAME".
std::string Dashed(const COptionRow& row);

const std::vector<COptionRow>& OptionRows();

} // namespace sercat

#endif // SERCAT_CLI_OPTIONROWS_H
