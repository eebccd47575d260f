// SPDX-License-Identifier: MIT
// The C-style escapes of a script's texts, both ways: what a user writes (\r, \x1b)
// turned into bytes, and what a device sent turned into text that is safe to show on the
// user's terminal.
#ifndef SERCAT_SCRIPT_ESCAPES_H
#define SERCAT_SCRIPT_ESCAPES_H

#include <string>

namespace sercat
{
namespace script
{

// \r \n \t \e (ESC) \\ \" \@ and \xNN (two hex digits) become the byte they stand for. For
// a regular expression (forRegex) any other escape is kept as it is, for the expression
// (\. \[ \\ ...); for a text it is refused. False with the reason otherwise.
bool Unescape(const std::string& text, bool forRegex, std::string& bytes, std::string& error);

// Printable ASCII as it is, \r \n \t \\ \" for those, \xNN for every other byte: nothing
// the device sent can move the cursor, change colours or send the terminal a command.
std::string Shown(const std::string& bytes);

} // namespace script
} // namespace sercat

#endif // SERCAT_SCRIPT_ESCAPES_H
