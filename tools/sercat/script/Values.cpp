// SPDX-License-Identifier: MIT
#include "Values.h"

#include "Escapes.h"
#include "Step.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace sercat
{
namespace script
{

namespace
{

// Cuts a step's text at its @{...} references and later joins the pieces into bytes, taking each
// reference's value from a map. Parse keeps the text between references escaped; Expand unescapes
// it and looks the names up when it is called. CheckValues walks the steps in order beforehand, so
// that a name nobody provides is found early. The file values come from FileCrc32, which reads the
// file anew at each expansion.
const char* const kFileValues[] = {"size", "hexsize", "crc32"};

bool isFileValue(const std::string& of)
{
    for (const char* each : kFileValues)
        if (of == each)
            return true;
    return false;
}

// What a regular expression takes as itself.
std::string quotedForRegex(const std::string& value)
{
    // The value 1.0+ becomes 1\.0\+, so its dot no longer matches any character.
    std::string quoted;
    for (const char c : value)
    {
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr)
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// The reflected CRC-32 of zlib and U-Boot (polynomial 0xedb88320).
std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size)
{
    // Built once, at the first call: entry i is what eight shifts make of the byte i.
    static const auto table = [] {
        struct Table
        {
            std::uint32_t entries[256];
        } made = {};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            made.entries[i] = c;
        }
        return made;
    }();
    // Inverting on the way in and again on the way out lets calls be chained: the result for one
    // chunk is passed in as crc for the next, starting from 0.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table.entries[(crc ^ data[i]) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

bool fileValue(const std::string& path, const std::string& of, std::string& value, std::string& error)
{
    std::string crc;
    unsigned long long size = 0;
    if (!FileCrc32(path, crc, size, error))
        return false;
    // Parse lets only the names in kFileValues through, so what is neither crc32 nor hexsize is
    // size here. For a file of 4096 bytes size gives 4096 and hexsize 1000. A new name needs a
    // branch here as well as its entry in that list.
    if (of == "crc32")
        value = crc;
    else
    {
        char text[32];
        std::snprintf(text, sizeof text, of == "hexsize" ? "%llx" : "%llu", size);
        value = text;
    }
    return true;
}

// The names a step refers to.
std::vector<std::string> referred(const CStep& step)
{
    std::vector<std::string> names;
    std::vector<const CTemplate*> all;
    if (step.written)
        all.push_back(step.written.get());
    for (const CTemplate& file : step.writtenFiles)
        all.push_back(&file);
    for (const CTemplate* each : all)
        for (const CTemplate::CPiece& piece : each->Pieces())
            if (piece.reference)
                names.push_back(piece.text);
    return names;
}

} // namespace

bool ValidValueName(const std::string& name)
{
    // The casts matter: isalpha and isalnum are undefined for a negative char, which a byte above
    // 127 can be.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) != 0 || name[0] == '_'))
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'))
            return false;
    return true;
}

bool CTemplate::Parse(const std::string& written, std::string& error)
{
    m_pieces.clear();
    std::string text;
    for (std::size_t i = 0; i < written.size(); ++i)
    {
        // The backslash and the character after it are taken together, so in \\@{a} the pair is
        // text and the reference still counts, while in \@{a} the @ is used up and no reference
        // starts.
        if (written[i] == '\\' && i + 1 < written.size())
        {
            text += written.substr(i, 2); // an escape, \@ among them: the text's own
            ++i;
            continue;
        }
        if (written[i] != '@' || i + 1 == written.size() || written[i + 1] != '{')
        {
            text += written[i];
            continue;
        }
        const std::size_t end = written.find('}', i + 2);
        if (end == std::string::npos)
        {
            error = "@{ is not closed (\\@ is an @ of the text)";
            return false;
        }
        // For @{fw:size} at i = 0, end is 9 and inside is the 7 characters fw:size; the colon at 2
        // splits it into fw and size. Without a colon, substr takes all of it as the name.
        const std::string inside = written.substr(i + 2, end - i - 2);
        const std::size_t colon = inside.find(':');
        CPiece reference;
        reference.reference = true;
        reference.text = inside.substr(0, colon);
        reference.of = colon == std::string::npos ? "" : inside.substr(colon + 1);
        if (!ValidValueName(reference.text))
        {
            error = "@{" + inside + "}: not a value's name (a letter or _, then letters, digits, _ and -)";
            return false;
        }
        // The colon is tested, not whether something follows it: @{fw:} is an error and does not
        // pass for the plain value.
        if (colon != std::string::npos && !isFileValue(reference.of))
        {
            error = "@{" + inside + "}: a file's values are :size, :hexsize and :crc32";
            return false;
        }
        if (!text.empty())
            m_pieces.push_back(CPiece{text, "", false});
        text.clear();
        m_pieces.push_back(reference);
        // Leaves i on the closing brace; the loop's increment steps past it.
        i = end;
    }
    if (!text.empty())
        m_pieces.push_back(CPiece{text, "", false});
    return true;
}

bool CTemplate::HasReferences() const
{
    for (const CPiece& piece : m_pieces)
        if (piece.reference)
            return true;
    return false;
}

std::string CTemplate::WithReferencesAs(const std::string& stand) const
{
    std::string text;
    for (const CPiece& piece : m_pieces)
        text += piece.reference ? stand : piece.text;
    return text;
}

bool Expand(const CTemplate& written, const CValues& values, bool forRegex, std::string& bytes, std::string& error)
{
    bytes.clear();
    for (const CTemplate::CPiece& piece : written.Pieces())
    {
        std::string part;
        if (!piece.reference)
        {
            // Only written text is unescaped. A value goes in as it is, so a backslash or an @{
            // inside it is not interpreted again.
            if (!Unescape(piece.text, forRegex, part, error))
                return false;
            bytes += part;
            continue;
        }
        const auto found = values.find(piece.text);
        if (found == values.end())
        {
            error = "no value " + piece.text;
            return false;
        }
        part = found->second;
        if (!piece.of.empty() && !fileValue(found->second, piece.of, part, error))
            return false;
        // Quoting comes last, after a file value has replaced the path, and for a regular
        // expression only.
        bytes += forRegex ? quotedForRegex(part) : part;
    }
    return true;
}

bool CheckValues(const std::vector<CStep>& steps, const CValues& given, std::string& error)
{
    std::set<std::string> known;
    for (const auto& value : given)
        known.insert(value.first);
    const CStep* lastRegex = nullptr; // the last expect-re, whose groups a capture takes
    for (const CStep& step : steps)
    {
        // Checked before the step's own names are added below: a set step whose text refers to the
        // name it sets needs that name from earlier.
        for (const std::string& name : referred(step))
            if (known.count(name) == 0)
            {
                error = step.origin + ": no value " + name + " (--set " + name +
                        "=VALUE, or a set or capture step before this one)";
                return false;
            }
        // A fail-on step does not count here, even one with a regular expression: capture takes
        // its groups from an expect.
        if (step.kind == eStepExpect && step.regex)
            lastRegex = &step;
        if (step.kind == eStepSet)
            known.insert(step.valueName);
        if (step.kind != eStepCapture)
            continue;
        if (lastRegex == nullptr)
        {
            error = step.origin + ": capture takes the groups of an expect-re before it";
            return false;
        }
        // Fewer names than groups will do: two names for three groups pass, two names for one
        // group fail. Without a pattern made yet the count cannot be checked here.
        if (lastRegex->pattern && lastRegex->pattern->Groups() < step.names.size())
        {
            error = step.origin + ": " + std::to_string(step.names.size()) + " names for the " +
                    std::to_string(lastRegex->pattern->Groups()) + " groups of " + lastRegex->origin + "'s expression";
            return false;
        }
        known.insert(step.names.begin(), step.names.end());
    }
    return true;
}

bool FileCrc32(const std::string& path, std::string& crc, unsigned long long& size, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::uint32_t sum = 0;
    // size is reset and counted up even when reading fails later; crc is set on success only.
    size = 0;
    unsigned char chunk[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
    {
        sum = crc32Update(sum, chunk, static_cast<std::size_t>(n));
        size += static_cast<unsigned long long>(n);
    }
    // Saved before close, which may change errno. It is used only when n is negative, as a read
    // that reaches the end of the file gives 0.
    const int readErrno = errno;
    ::close(fd);
    if (n < 0)
    {
        error = "cannot read " + path + ": " + std::strerror(readErrno);
        return false;
    }
    char text[16];
    // Padded with zeros, so a sum of 0x1a gives 0000001a and an empty file 00000000.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned int>(sum));
    crc = text;
    return true;
}

} // namespace script
} // namespace sercat
