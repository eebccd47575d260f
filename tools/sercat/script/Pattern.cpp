// SPDX-License-Identifier: MIT
#include "Pattern.h"

#include <utility>

namespace sercat
{
namespace script
{

// Finds a plain text or a POSIX extended regular expression in bytes received from a device. Make
// builds either kind and returns nullptr when an expression does not compile, so its callers need
// not ask Valid. Find gives the range of the first match and the expression's groups. m_bCompiled
// marks whether this object owns a compiled expression, and the destructor and the move
// constructor both rely on it.
CPattern CPattern::Text(const std::string& bytes)
{
    CPattern pattern;
    pattern.m_sText = bytes;
    return pattern;
}

std::shared_ptr<const CPattern> CPattern::Make(const std::string& bytes, bool regex, std::string& error)
{
    std::shared_ptr<const CPattern> pattern =
        regex ? std::make_shared<const CPattern>(bytes, error) : std::make_shared<const CPattern>(Text(bytes));
    return pattern->Valid() ? pattern : nullptr;
}

CPattern::CPattern(const std::string& expression, std::string& error) : m_bRegex(true)
{
    // regcomp reads a C string, so it would stop at the NUL and compile only what stands before
    // it.
    if (expression.find('\0') != std::string::npos)
    {
        error = "a NUL byte cannot be in a regular expression (expect takes it)";
        return;
    }
    const int failed = ::regcomp(&m_regex, expression.c_str(), REG_EXTENDED | REG_NEWLINE);
    if (failed != 0)
    {
        char reason[256];
        ::regerror(failed, &m_regex, reason, sizeof reason);
        error = std::string("bad regular expression: ") + reason;
        return;
    }
    // Set only after success, since m_regex must not be searched with or freed after a failed
    // regcomp.
    m_bCompiled = true;
}

CPattern::~CPattern()
{
    if (m_bCompiled)
        ::regfree(&m_regex);
}

// The regex_t is copied member by member, so both objects point to the same compiled data for a
// moment. Clearing the other's flag leaves one owner and prevents a double free.
CPattern::CPattern(CPattern&& other) noexcept
    : m_bRegex(other.m_bRegex), m_bCompiled(other.m_bCompiled), m_sText(std::move(other.m_sText)),
      m_regex(other.m_regex)
{
    other.m_bCompiled = false; // the compiled expression is this one's now
}

CFound CPattern::Find(const std::string& data, bool atLineStart) const
{
    CFound found;
    if (!m_bRegex)
    {
        const std::size_t at = data.find(m_sText);
        if (at != std::string::npos)
        {
            found.found = true;
            found.start = at;
            found.end = at + m_sText.size();
        }
        return found;
    }
    if (!m_bCompiled)
        return found;
    // REG_STARTEND: the length is given, so NUL bytes in data are bytes like the others.
    std::vector<regmatch_t> match(m_regex.re_nsub + 1);
    // With REG_STARTEND, match[0] is also an input: it gives the range to search, here all of
    // data.
    match[0].rm_so = 0;
    match[0].rm_eo = static_cast<regoff_t>(data.size());
    const int flags = REG_STARTEND | REG_NOTEOL | (atLineStart ? 0 : REG_NOTBOL);
    if (::regexec(&m_regex, data.data(), match.size(), match.data(), flags) != 0)
        return found;
    found.found = true;
    found.start = static_cast<std::size_t>(match[0].rm_so);
    found.end = static_cast<std::size_t>(match[0].rm_eo);
    // A group that took no part has an offset of -1. It still gets an entry, so that group n stays
    // at index n - 1 for capture.
    for (std::size_t i = 1; i < match.size(); ++i)
        found.groups.push_back(match[i].rm_so < 0
                                   ? std::string()
                                   : data.substr(static_cast<std::size_t>(match[i].rm_so),
                                                 static_cast<std::size_t>(match[i].rm_eo - match[i].rm_so)));
    return found;
}

} // namespace script
} // namespace sercat
