// SPDX-License-Identifier: MIT
#include "Parser.h"

#include "Escapes.h"
#include "Steps.h"

#include "transfer/FileCheck.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sercat
{
namespace script
{

namespace
{

// Turns script lines or command-line options into checked CStep objects. ReadScript loads a file
// up to this limit and hands it to ParseScript, which cuts it into lines for parseLine; that looks
// up the step's word and splits the rest with words. ParseStep enters further down with values
// already split, and both routes meet in makeStep, where a value is checked by its kind and the
// step is appended. Text that refers to values is only checked in trial form here and kept as a
// template until its step begins. Errors travel up as a string, and the outermost function puts
// the origin in front.
constexpr std::size_t kMostScript = 1u << 20;

// Converts a step's numeric value. Seconds may have a fraction and are stored as milliseconds; the
// other kinds must be whole numbers. The whole text has to be used up, so 10x is refused, and an
// empty text is tested for separately because the conversion then stops at once on the closing NUL
// and looks complete.
bool number(const std::string& text, const CStepWord& step, long& value, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    if (step.value == eValueSeconds)
    {
        const double seconds = std::strtod(text.c_str(), &end);
        if (!text.empty() && *end == '\0' && errno == 0 && seconds > 0 && seconds <= 1e6 && !std::isnan(seconds))
        {
            // 0.5 becomes 500. A value such as 0.0004 passes the range test above but rounds to 0,
            // which would be a time-out that ends at once, so it is refused below.
            value = std::lround(seconds * 1000);
            if (value > 0)
                return true;
            error = "a time-out under a millisecond";
            return false;
        }
        error = "timeout takes seconds (10, 0.5), not '" + text + "'";
        return false;
    }
    // The limit of 86400000 ms, a day, fits a 32-bit int, which matters because the run later
    // returns the time left as an int.
    const long high = step.value == eValueStatus ? 255 : 86400000;
    value = std::strtol(text.c_str(), &end, 10);
    // A leading sign is refused by its character, and a number too large for a long is caught
    // through errno, which is why errno is cleared before the conversion.
    if (!text.empty() && text[0] != '-' && text[0] != '+' && *end == '\0' && errno == 0 && value <= high)
        return true;
    error = std::string(step.name) +
            (step.value == eValueStatus ? " takes a status from 0 to 255" : " takes milliseconds") + ", not '" + text +
            "'";
    return false;
}

// Looks at files ahead of the run where the transfer's kind allows it: files to send, and the
// targets of a YMODEM receive. For other transfers the names pass without a check. The first file
// that fails ends the loop with its reason.
bool checkFiles(const CStep& step, std::string& error)
{
    for (const std::string& file : step.files)
    {
        if (Sends(step.transfer))
        {
            if (!CheckSendFile(file, error))
                return false;
        }
        else if (step.transfer == eReceiveYmodem && !CheckReceiveTarget(file, true, false, error))
            return false;
    }
    return true;
}

// A text that refers to values: what can be checked before they are known is (its
// escapes; an expression, with each reference standing for a plain letter).
bool checkWritten(const CTemplate& written, bool regex, std::string& error)
{
    std::string trial;
    if (!Unescape(written.WithReferencesAs("x"), regex, trial, error))
        return false;
    // The compiled trial is dropped at once; only whether it compiles counts. The pattern that is
    // really used is made from the expanded text when the step begins.
    return !regex || CPattern::Make(trial, true, error) != nullptr;
}

// A step's files as written: those that refer to values are made when it begins. From a
// file's line their escapes are a text's own; on the command line a name is as it is.
bool writtenFiles(CStep& step, std::vector<std::string>& files, bool escaped, std::string& error)
{
    std::vector<CTemplate> written(files.size());
    bool references = false;
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        std::string asText;
        // Doubling each backslash of a command-line name cancels the Unescape below: a\b is parsed
        // as a\\b and comes out as a\b again.
        for (const char c : files[i])
            asText += (!escaped && c == '\\') ? std::string("\\\\") : std::string(1, c);
        if (!written[i].Parse(asText, error))
            return false;
        references = references || written[i].HasReferences();
        std::string bytes;
        if (!Unescape(written[i].WithReferencesAs("x"), false, bytes, error))
            return false;
        // A plain name is replaced by its final bytes here. One with references stays as written,
        // so messages have something to show before the step begins.
        if (!written[i].HasReferences())
            files[i] = bytes;
    }
    // The templates of all the files are kept as soon as one has a reference, because the run
    // clears the file list and rebuilds it from these in order. An empty writtenFiles therefore
    // means that the names are already final.
    if (references)
        step.writtenFiles = std::move(written);
    return true;
}

// Makes one step from its name, its value and its files; false with the reason.
// escaped: the files come from a script file's line, with a text's escapes.
bool makeStep(const CStepWord& name, const std::string& value, std::vector<std::string> files,
              const std::string& origin, std::vector<CStep>& steps, std::string& error, bool escaped = false)
{
    // The step is built locally and appended only at the end, so a refusal leaves steps as it was.
    CStep step;
    step.kind = name.kind;
    step.transfer = name.transfer;
    step.name = name.name;
    step.origin = origin;
    step.text = value;
    step.regex = name.value == eValueRegex;
    switch (name.value)
    {
    case eValueNone: break;
    case eValueAssign:
        // For set, the files argument carries the value's name instead of a file, and value
        // carries the text. A missing name becomes an empty string and goes through the same check
        // as a written one.
        step.valueName = files.empty() ? std::string() : files.front();
        if (!ValidValueName(step.valueName))
        {
            error = "set takes a value's name (a letter or _, then letters, digits, _ and -) and a text";
            return false;
        }
        [[fallthrough]]; // then its text
    case eValueText:
    case eValueRegex:
    {
        // Only set may have an empty text, which gives the value no bytes.
        if (value.empty() && name.value != eValueAssign)
        {
            error = std::string(name.name) + " needs a text";
            return false;
        }
        CTemplate written;
        if (!written.Parse(value, error))
            return false;
        if (written.HasReferences())
        {
            if (!checkWritten(written, step.regex, error))
                return false;
            step.written = std::make_shared<CTemplate>(std::move(written));
            break; // its bytes and pattern when it begins
        }
        if (!Unescape(value, step.regex, step.bytes, error))
            return false;
        // Compiling now lets a bad expression be refused before anything runs. Make leaves the
        // reason in error when it returns nullptr.
        if ((name.kind == eStepExpect || name.kind == eStepFailOn) &&
            !(step.pattern = CPattern::Make(step.bytes, step.regex, error)))
            return false;
        break;
    }
    case eValueNames:
        // Splits at commas and blanks and drops empty pieces. For "a, b", from goes 0, 2, 3: it
        // adds a, finds nothing between the comma and the blank, adds b, then moves to 5 and
        // stops. A separator at the very end leaves from equal to the size, which is still a valid
        // place to search from.
        for (std::size_t from = 0; from <= value.size();)
        {
            std::size_t end = value.find_first_of(", ", from);
            if (end == std::string::npos)
                end = value.size();
            if (end > from)
                step.names.push_back(value.substr(from, end - from));
            from = end + 1;
        }
        for (const std::string& each : step.names)
            if (!ValidValueName(each))
            {
                error =
                    "capture takes values' names (a letter or _, then letters, digits, _ and -), not '" + each + "'";
                return false;
            }
        if (step.names.empty())
        {
            error = "capture takes a value's name for each group";
            return false;
        }
        break;
    case eValueMs:
    case eValueSeconds:
    case eValueStatus:
        if (!number(value, name, step.number, error))
            return false;
        break;
    case eValueFile:
    case eValueFiles:
        step.files = files;
        if (step.files.empty() || (name.value == eValueFile && step.files.size() > 1))
        {
            error = std::string(name.name) + (name.value == eValueFile ? " takes one file" : " takes its files");
            return false;
        }
        // This has to run before checkFiles, since it turns the names in step.files into the real
        // paths. If any name has a reference, the check is left out for the whole list, plain
        // names included.
        if (!writtenFiles(step, step.files, escaped, error))
            return false;
        if (step.writtenFiles.empty() && !checkFiles(step, error))
            return false;
        break;
    }
    steps.push_back(std::move(step));
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A line's value after the step's name: a quoted text ("...", its escapes kept for
// Unescape) or the rest up to a comment (a # after a blank), trimmed. A quoted text
// also ends the words of a file list. False when a quote is not closed.
bool words(const std::string& rest, bool oneText, std::vector<std::string>& out, bool& quoted, std::string& error)
{
    quoted = false;
    std::size_t i = 0;
    while (i < rest.size())
    {
        while (i < rest.size() && isBlank(rest[i]))
            ++i;
        // At this point a # stands at the start of a word, so it begins a comment. A # inside a
        // word does not: a#b stays whole.
        if (i == rest.size() || rest[i] == '#')
            break;
        if (rest[i] == '"')
        {
            std::size_t end = i + 1;
            // A backslash takes the next character along, so \" does not close the text. A
            // backslash that is the last character counts alone, which keeps end from passing the
            // size and leads to the error below.
            while (end < rest.size() && rest[end] != '"')
                end += rest[end] == '\\' && end + 1 < rest.size() ? 2u : 1u;
            if (end >= rest.size())
            {
                error = "the quote is not closed";
                return false;
            }
            out.push_back(rest.substr(i + 1, end - i - 1));
            quoted = true;
            i = end + 1;
            // Without this rule, "a"b would silently become two words.
            if (i < rest.size() && !isBlank(rest[i]))
            {
                error = "a blank must follow the closing quote";
                return false;
            }
            continue;
        }
        std::size_t end = i;
        // An unquoted text runs on over blanks and quotes, so say "hi" is one text with its quotes
        // in it. The look at rest[end - 1] cannot fall before the string: at end == i the
        // character is known not to be a #.
        if (oneText)
        {
            // The rest of the line, up to a comment.
            while (end < rest.size() && !(rest[end] == '#' && isBlank(rest[end - 1])))
                ++end;
            std::size_t last = end;
            while (last > i && isBlank(rest[last - 1]))
                --last;
            out.push_back(rest.substr(i, last - i));
            i = end;
            continue;
        }
        while (end < rest.size() && !isBlank(rest[end]))
            ++end;
        out.push_back(rest.substr(i, end - i));
        i = end;
    }
    // Reached when something other than a comment follows a quoted text, as in "a" b.
    if (oneText && out.size() > 1)
    {
        error = "one text: quote it whole";
        return false;
    }
    return true;
}

// Parses one line and appends at most one step. Blank lines and comment lines succeed without
// adding any. The name ends at the first blank, so rest is either empty or starts with a blank.
bool parseLine(const std::string& line, const std::string& origin, std::vector<CStep>& steps, std::string& error)
{
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    if (at == line.size() || line[at] == '#')
        return true;
    std::size_t end = at;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    const std::string name = line.substr(at, end - at);
    const CStepWord* step = StepNamed(name);
    if (step == nullptr)
    {
        error = "unknown step '" + name + "'";
        return false;
    }
    std::string rest = line.substr(end);
    std::string valueName; // set's: its first word
    // The value's name is cut off before words runs, which would otherwise take it as part of the
    // one text. From set user "a b", valueName becomes user and rest keeps the quoted part with
    // the blank before it.
    if (step->value == eValueAssign)
    {
        std::size_t from = 0;
        while (from < rest.size() && isBlank(rest[from]))
            ++from;
        std::size_t to = from;
        while (to < rest.size() && !isBlank(rest[to]))
            ++to;
        valueName = rest.substr(from, to - from);
        rest.erase(0, to);
    }
    const bool oneText = step->value == eValueText || step->value == eValueRegex || step->value == eValueAssign;
    std::vector<std::string> values;
    bool quoted = false;
    if (!words(rest, oneText, values, quoted, error))
        return false;
    if (step->value == eValueAssign)
        return makeStep(*step, values.empty() ? std::string() : values.front(), {valueName}, origin, steps, error);
    if (step->value == eValueNames)
    {
        // The names are joined with commas only for makeStep to split them again, so names
        // separated by blanks, by commas or by both are all accepted.
        std::string names;
        for (const std::string& value : values)
            names += (names.empty() ? "" : ",") + value;
        return makeStep(*step, names, {}, origin, steps, error);
    }
    if (step->value == eValueFile || step->value == eValueFiles)
        // A file's name in quotes keeps its blanks; its escapes are the texts' own.
        return makeStep(*step, std::string(), values, origin, steps, error, true);
    if (step->value == eValueNone && !values.empty())
    {
        error = name + " takes nothing";
        return false;
    }
    if (!oneText && values.size() > 1)
    {
        error = name + " takes one value";
        return false;
    }
    return makeStep(*step, values.empty() ? std::string() : values.front(), {}, origin, steps, error);
}

} // namespace

// Stops at the first line that is refused and puts its origin before the reason. Steps from
// earlier lines are already in steps by then, so a caller must not use the list after false.
bool ParseScript(const std::string& text, const std::string& name, std::vector<CStep>& steps, std::string& error)
{
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();)
    {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // a script written on another system
        // Blank and comment lines are counted too, so the number agrees with what an editor shows.
        const std::string origin = name + ":" + std::to_string(++lineNumber);
        if (!parseLine(line, origin, steps, error))
        {
            error.insert(0, origin + ": ");
            return false;
        }
        at = end + 1;
    }
    return true;
}

bool ReadScript(const std::string& path, std::vector<CStep>& steps, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    // Reading stops once the text is over the limit, so an endless source cannot fill the memory.
    // The text may exceed the limit by up to one chunk, which is how the test below notices it. If
    // the open failed, the loop is skipped and n stays 0.
    while (fd >= 0 && text.size() <= kMostScript && (n = ::read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    // Saved before close, which may change errno.
    const int readErrno = errno;
    if (fd >= 0)
        ::close(fd);
    if (fd < 0 || n < 0)
    {
        error = "cannot read the script " + path + ": " + std::strerror(readErrno);
        return false;
    }
    if (text.size() > kMostScript)
    {
        error = "the script " + path + " is over 1 MiB";
        return false;
    }
    return ParseScript(text, path, steps, error);
}

// Makes one step from an option through the same makeStep as a script line, but with escaped left
// false, so backslashes in file names are literal. An unknown name and a refused value both end at
// the prefix added below.
bool ParseStep(const std::string& name, const std::string& value, const std::vector<std::string>& files, int number,
               std::vector<CStep>& steps, std::string& error)
{
    const std::string origin = "step " + std::to_string(number);
    const CStepWord* step = StepNamed(name);
    if (step == nullptr)
        error = "unknown step '" + name + "'";
    else if (makeStep(*step, value, files, origin, steps, error))
    {
        // makeStep has just appended the step, so back() is that one. Messages then name the
        // option with its dashes.
        steps.back().name = "--" + name; // as it was given
        return true;
    }
    error.insert(0, origin + " (--" + name + "): ");
    return false;
}

} // namespace script
} // namespace sercat
