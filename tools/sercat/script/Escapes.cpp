// SPDX-License-Identifier: MIT
#include "Escapes.h"

#include <cstdio>

namespace sercat
{
namespace script
{

namespace
{

// Translates between the escapes a user writes and raw bytes, in both directions. Unescape walks
// the text once, copies ordinary characters and turns each backslash sequence into a byte, with
// hexDigit reading the digits of \xNN and giving -1 for a character that is none. On a refusal it
// returns false with the reason in error, and bytes then holds only the part done so far. Shown
// goes the other way, and the escapes it writes are ones Unescape reads back for a text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool Unescape(const std::string& text, bool forRegex, std::string& bytes, std::string& error)
{
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            bytes += text[i];
            continue;
        }
        if (i + 1 == text.size())
        {
            error = "a lone \\ at the end (\\\\ is a backslash)";
            return false;
        }
        const char c = text[++i];
        switch (c)
        {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case 'e': bytes += '\x1b'; break;
        case '"': bytes += '"'; break;
        case '@': bytes += '@'; break; // an @ that starts no reference to a value
        case 'x':
        {
            // Each index is checked before its digit is read, so a text that ends in \x or \x1
            // yields -1 and is refused. For \x1b, high is 1 and low is 11, which gives 27.
            const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
            {
                error = "\\x takes two hex digits (\\x1b)";
                return false;
            }
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            if (forRegex)
                bytes += std::string("\\") + c; // the expression's own escape
            else if (c == '\\')
                bytes += '\\';
            else
            {
                error = std::string("unknown escape \\") + c + " (use \\r \\n \\t \\e \\\\ \\\" \\@ or \\xNN)";
                return false;
            }
        }
    }
    return true;
}

std::string Shown(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (c == '\\' || c == '"')
            text += std::string("\\") + c;
        else if (byte >= 0x20 && byte < 0x7f)
            text += c;
        else
        {
            char escaped[5];
            // The byte is passed as unsigned: a negative char would widen to an int that prints as
            // eight hex digits and be cut short. The buffer holds four characters and the closing
            // NUL.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

} // namespace script
} // namespace sercat
