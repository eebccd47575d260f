// SPDX-License-Identifier: MIT
// What an expect step waits for: a text, or a POSIX extended regular expression, found in
// bytes as the device sent them (a NUL among them too).
#ifndef SERCAT_SCRIPT_PATTERN_H
#define SERCAT_SCRIPT_PATTERN_H

#include <cstddef>
#include <memory>
#include <regex.h>
#include <string>
#include <vector>

namespace sercat
{
namespace script
{

struct CFound
{
    bool found = false;
    std::size_t start = 0, end = 0;  // the match is [start, end)
    std::vector<std::string> groups; // a regular expression's, in order ("" for one that took no part)
};

class CPattern
{
public:
    // A text, matched byte for byte.
    static CPattern Text(const std::string& bytes);
    // A step's pattern: a regular expression or a text; nullptr with the reason in error
    // for an expression that does not compile.
    static std::shared_ptr<const CPattern> Make(const std::string& bytes, bool regex, std::string& error);
    // A regular expression; valid() false with the reason in error otherwise. '.' and
    // bracket lists do not match a line feed, '^' and '$' match at the ends of lines.
    CPattern(const std::string& expression, std::string& error);
    ~CPattern();
    CPattern(CPattern&& other) noexcept;
    CPattern(const CPattern&) = delete;
    CPattern& operator=(const CPattern&) = delete;
    CPattern& operator=(CPattern&&) = delete;

    bool Valid() const { return !m_bRegex || m_bCompiled; }
    // The groups of a regular expression; 0 for a text.
    std::size_t Groups() const { return m_bCompiled ? m_regex.re_nsub : 0; }
    // The first match in data. atLineStart: data begins a line ('^' may match at its
    // start). '$' matches before a line feed only, never at the end of data, which is
    // only where the bytes that came so far stop: a prompt matched there could be the
    // first part of a longer line.
    CFound Find(const std::string& data, bool atLineStart) const;

private:
    CPattern() = default;

    bool m_bRegex = false;
    bool m_bCompiled = false;
    std::string m_sText;
    regex_t m_regex{};
};

} // namespace script
} // namespace sercat

#endif // SERCAT_SCRIPT_PATTERN_H
