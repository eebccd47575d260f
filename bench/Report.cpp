// SPDX-License-Identifier: MIT
#include "Report.h"

#include "Figures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace bench
{

namespace
{

std::string processor()
{
    FILE* info = std::fopen("/proc/cpuinfo", "r");
    char line[512];
    std::string model = "unknown processor";
    // Two spellings of the key are accepted, since /proc/cpuinfo differs between architectures.
    // The first match is enough, as the entry comes again for further processors.
    while (info != nullptr && std::fgets(line, sizeof line, info) != nullptr)
        if (std::strncmp(line, "model name", 10) == 0 || std::strncmp(line, "cpu model", 9) == 0)
        {
            // Skips the colon and the space after it; the next line trims the newline that fgets
            // keeps.
            model = std::strchr(line, ':') + 2;
            model.erase(model.find_last_not_of("\n ") + 1);
            break;
        }
    if (info != nullptr)
        std::fclose(info);
    // hardware_concurrency counts logical processors and may give 0 when the number is unknown.
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

std::string number(double value)
{
    char text[32];
    // About three significant digits: 123.4 gives "123", 12.34 gives "12.3" and 1.234 gives
    // "1.23". From 100 up, whole units are kept, so 1234.5 does not turn into an exponent.
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.3g", value);
    return text;
}

// Lines of at most `width` columns, the first starting with `head`, the rest indented.
void printWrapped(const std::string& head, const std::string& text, std::size_t width)
{
    std::string line = head;
    std::size_t at = 0;
    while (at < text.size())
    {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word: at width 100, a line of 90 takes a word of 9 but not
        // one of 10. A line with no word yet is never broken, so a word too long for the width is
        // printed whole instead of leaving an empty line.
        if (line.size() + word.size() + 1 > width && line.size() > head.size())
        {
            std::printf("%s\n", line.c_str());
            // The indent is exactly as long as head, so comparing with head.size() still tells
            // whether the line has a word.
            line = std::string(head.size(), ' ');
        }
        // The first word gets no space, because head or the indent already supplies the gap.
        line += (line.size() > head.size() ? " " : "") + word;
        at = end + 1;
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

// At most 100 columns: the figures, then what each baseline is and the notes.
void printTable(const std::string& emulated)
{
    std::printf("cserialport benchmark on %s\n", processor().c_str());
    if (!emulated.empty())
        printWrapped(
            "EMULATED: ", emulated + ". Absolute figures are the emulator's; the ratios compare like with like.", 100);
    // The widths here must match those of the rows below. They are minimums, so a longer name
    // pushes its row to the right.
    std::printf("\n%-34s %9s  %-11s %9s %7s %7s  %s\n", "figure", "value", "unit", "baseline", "ratio", "target",
                "met");
    for (const Figure& f : figures())
    {
        // A negative baseline means there is none and leaves the cell blank. Zero is shown, but
        // gets no ratio because it cannot be divided by.
        const std::string baseline = f.baseline >= 0 ? number(f.baseline) : "";
        const std::string ratio = f.baseline > 0 ? number(f.value / f.baseline) : "";
        // The sign shows which side passes: 0.8 prints as ">=0.8" when higher is better, and 200
        // as "<=200" when lower is.
        const std::string target = f.HasTarget() ? (f.higherIsBetter ? ">=" : "<=") + number(f.target) : "";
        std::printf("%-34s %9s  %-11s %9s %7s %7s  %s\n", f.name.c_str(), number(f.value).c_str(), f.unit.c_str(),
                    baseline.c_str(), ratio.c_str(), target.c_str(),
                    f.HasTarget() ? (f.MetTarget() ? "yes" : "no") : "");
    }
    std::printf("\n");
    std::vector<std::string> explained; // each baseline is described once
    for (const Figure& f : figures())
    {
        std::string text;
        // Figures sharing a baseline name it only at the first of them; a later one with an empty
        // note prints no line at all.
        if (!f.baselineName.empty() && std::find(explained.begin(), explained.end(), f.baselineName) == explained.end())
        {
            explained.push_back(f.baselineName);
            text = "baseline: " + f.baselineName + (f.note.empty() ? "" : "; ");
        }
        text += f.note;
        if (!text.empty())
            printWrapped("  " + f.name + ": ", text, 100);
    }
}

void printJson(const std::string& emulated)
{
    // The quotes belong to the argument so that null can stand bare. The temporary strings live
    // until printf returns, which keeps their c_str() pointers valid.
    std::printf("{\n  \"processor\": \"%s\",\n  \"emulated\": %s,\n  \"figures\": [\n", processor().c_str(),
                emulated.empty() ? "null" : ("\"" + emulated + "\"").c_str());
    // Counted by index because each entry must know whether another follows: JSON allows no comma
    // after the last.
    for (std::size_t i = 0; i < figures().size(); ++i)
    {
        const Figure& f = figures()[i];
        std::string note = f.note;
        // The ratio has no field of its own and travels in the note: a value of 50 against a
        // baseline of 40 adds "ratio 1.25".
        if (f.baseline > 0)
            note += (note.empty() ? "" : "; ") + std::string("ratio ") + number(f.value / f.baseline);
        // A missing baseline or target becomes null, and so does "met" without a target, so a
        // reader can tell "not judged" from "false".
        std::printf("    {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"baseline_name\": \"%s\", "
                    "\"baseline\": %s, \"target\": %s, \"met\": %s, \"note\": \"%s\"}%s\n",
                    f.name.c_str(), f.value, f.unit.c_str(), f.baselineName.c_str(),
                    f.baseline >= 0 ? std::to_string(f.baseline).c_str() : "null",
                    f.HasTarget() ? std::to_string(f.target).c_str() : "null",
                    f.HasTarget() ? (f.MetTarget() ? "true" : "false") : "null", note.c_str(),
                    i + 1 < figures().size() ? "," : "");
    }
    std::printf("  ]\n}\n");
}

} // namespace bench
