// SPDX-License-Identifier: MIT
// A script's steps from a file (one step a line) or from command-line options, each
// checked whole before the device is opened: an unknown step, a bad escape or regular
// expression, a number out of range, a file to send that cannot be read. A refusal
// names the file and line, or the option.
#ifndef SERCAT_SCRIPT_PARSER_H
#define SERCAT_SCRIPT_PARSER_H

#include "Step.h"

#include <string>
#include <vector>

namespace sercat
{
namespace script
{

// The steps of a script's text, named `name` in the messages.
bool ParseScript(const std::string& text, const std::string& name, std::vector<CStep>& steps, std::string& error);

// The steps of the script file at path; one that cannot be read is refused too.
bool ReadScript(const std::string& path, std::vector<CStep>& steps, std::string& error);

// One step from the command line: its step name ("expect", "ymodem", ...), its value and
// (transfers) its files; `number` is its place among the steps given there, which with
// the option's name ("step 3", --expect) names it in the messages.
bool ParseStep(const std::string& name, const std::string& value, const std::vector<std::string>& files, int number,
               std::vector<CStep>& steps, std::string& error);

} // namespace script
} // namespace sercat

#endif // SERCAT_SCRIPT_PARSER_H
