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
    COptionRow(const char* name, char letter, const char* argument, ePart part, std::string help, Setter set)
        : name(name), letter(letter), argument(argument), part(part), help(std::move(help)), set(set)
    {
    }
    // An option that takes no value and sets one flag.
    COptionRow(const char* name, char letter, ePart part, std::string help, bool COptions::*flag, bool to = true)
        : name(name), letter(letter), argument(nullptr), part(part), help(std::move(help)), flag(flag), to(to)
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
