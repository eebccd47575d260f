// SPDX-License-Identifier: MIT
// A script's values: given on the command line (--set NAME=VALUE), by a set step, or
// captured from an expect-re's groups, and referred to in a step's text or files as
// @{NAME}. sercat computes a file's own: @{NAME:size} (bytes), @{NAME:hexsize} (as U-Boot's
// filesize) and @{NAME:crc32} (as U-Boot's crc32 prints it), NAME holding the file's path.
// The form is no shell's or U-Boot's: `crc32 ${fileaddr} ${filesize}` reaches U-Boot as
// written; \@ is an @ that starts no reference.
#ifndef SERCAT_SCRIPT_VALUES_H
#define SERCAT_SCRIPT_VALUES_H

#include <map>
#include <string>
#include <vector>

namespace sercat
{
namespace script
{

using CValues = std::map<std::string, std::string>;

// A text as written, cut at its references.
class CTemplate
{
public:
    struct CPiece
    {
        std::string text; // as written (escapes and all), or the reference's name
        std::string of;   // a reference's file value ("size", "hexsize", "crc32"); empty for the value itself
        bool reference = false;
    };

    // False with the reason when a reference is malformed (not closed, a bad name, an
    // unknown file value).
    bool Parse(const std::string& written, std::string& error);
    bool HasReferences() const;
    const std::vector<CPiece>& Pieces() const { return m_pieces; }
    // The text as written with each reference replaced by `stand`: for checking escapes
    // and expressions before the values are known.
    std::string WithReferencesAs(const std::string& stand) const;

private:
    std::vector<CPiece> m_pieces;
};

// A value's name: a letter or _, then letters, digits, _ and -.
bool ValidValueName(const std::string& name);

// The template's bytes: its written pieces unescaped as the step's text is, each
// reference's value as it is (for a regular expression, quoted so that it matches
// itself). False with the reason: an unknown name, a file that cannot be read.
bool Expand(const CTemplate& written, const CValues& values, bool forRegex, std::string& bytes, std::string& error);

struct CStep;

// The values the steps refer to are there by the time each step runs: given (--set),
// or set or captured by a step before it; a capture follows an expect-re with as many
// groups. False with the step's file and line (or its place on the command line).
bool CheckValues(const std::vector<CStep>& steps, const CValues& given, std::string& error);

// The CRC-32 of a file as U-Boot's crc32 prints it (8 lowercase hex digits) and its size;
// false with the reason when it cannot be read.
bool FileCrc32(const std::string& path, std::string& crc, unsigned long long& size, std::string& error);

} // namespace script
} // namespace sercat

#endif // SERCAT_SCRIPT_VALUES_H
