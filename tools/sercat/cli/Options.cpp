// SPDX-License-Identifier: MIT
#include "cli/Options.h"

#include "cli/OptionRows.h"
#include "script/Steps.h"

#include <algorithm>
#include <cstring>
#include <getopt.h>
#include <vector>

namespace sercat
{

namespace
{

// Without a script the transfers' options make one transfer instead of a session.
bool applyTransfers(COptions& options, std::string& error)
{
    // One step that is no transfer makes the whole list a script: the steps then stay in order,
    // transfers among them, and options.transfer is not touched here.
    bool script = false;
    for (const CStepOption& step : options.steps)
        script = script || script::TransferOfStep(step.step) == eTransferNone;
    if (script)
        return true;
    for (const CStepOption& step : options.steps)
    {
        const eTransferMode mode = script::TransferOfStep(step.step);
        const std::string name = "--" + step.step;
        // options.transfer still holds the mode of the steps before this one, so --xmodem then
        // --ymodem fails here, and a second --xmodem fails below. A repeated --ymodem passes and
        // its files join the list in order. The caller's error must come in empty, since the check
        // after this takes any text in it as a failure.
        if (options.transfer != eTransferNone && options.transfer != mode)
            error = "one kind of transfer at a time: " + name + " with another";
        else if ((options.transfer == mode || step.files.size() > 1) && mode != eSendYmodem)
            error = name + " takes one file";
        if (!error.empty())
            return false;
        options.transfer = mode;
        if (mode == eSendXmodem || mode == eSendYmodem)
            options.sendFiles.insert(options.sendFiles.end(), step.files.begin(), step.files.end());
        else
            options.receiveTarget = step.files.front();
    }
    // With the list emptied, conflicts() sees a lone transfer and no script, so
    // --exit-after-script beside it is refused.
    options.steps.clear();
    return true;
}

// getopt_long's view of the rows: each option's value is 256 + its row.
constexpr int kFirstRow = 256;

// Row 3 gets the value 259: starting at 256 keeps rows apart from the letters, which getopt_long
// returns as character codes. The null flag pointer makes it return that value instead of storing
// it. The table is built once and points at the rows' own names.
const std::vector<struct option>& longOptions()
{
    static const std::vector<struct option> table = [] {
        std::vector<struct option> made;
        const std::vector<COptionRow>& rows = OptionRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            made.push_back({rows[i].name, rows[i].argument != nullptr ? required_argument : no_argument, nullptr,
                            kFirstRow + static_cast<int>(i)});
        // getopt_long finds the end of the table by this all-zero entry, as it is given no count.
        made.push_back({nullptr, 0, nullptr, 0});
        return made;
    }();
    return table;
}

// ":b:p:xvh": the short options, missing values reported as ':'.
const std::string& shortOptions()
{
    static const std::string text = [] {
        std::string made = ":";
        for (const COptionRow& row : OptionRows())
            if (row.letter != 0)
                made += std::string(1, row.letter) + (row.argument != nullptr ? ":" : "");
        return made;
    }();
    return text;
}

// The row of what getopt_long returned (a letter, or 256 + a row); null for none.
const COptionRow* rowOf(int value)
{
    // Takes optopt as well as a returned value, as both use the same numbering. The '?' and ':' of
    // a refusal must find no row, so neither can serve as a row's letter: ParseOptions would take
    // the refusal for that option.
    const std::vector<COptionRow>& rows = OptionRows();
    if (value >= kFirstRow && value < kFirstRow + static_cast<int>(rows.size()))
        return &rows[static_cast<std::size_t>(value - kFirstRow)];
    for (const COptionRow& row : rows)
        if (row.letter != 0 && row.letter == value)
            return &row;
    return nullptr;
}

// What getopt_long refused in a long option: "--NAME" or "--NAME=VALUE", NAME perhaps
// abbreviated; empty when the option is sound (the fault was a short option after it).
std::string longOptionError(const std::string& arg)
{
    // For "--baud=9600" the sign is at 6, so the name is the 4 characters from 2 on: "baud". The
    // argument has to start with "--", which refusal() checks.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::vector<const COptionRow*> matches;
    for (const COptionRow& row : OptionRows())
    {
        // A full name wins over longer names that start with it, so the abbreviations collected so
        // far are dropped.
        if (name == row.name)
        {
            matches.assign(1, &row);
            break;
        }
        if (std::strncmp(row.name, name.c_str(), name.size()) == 0)
            matches.push_back(&row);
    }
    if (matches.size() > 1)
    {
        std::vector<std::string> names;
        names.reserve(matches.size());
        for (const COptionRow* row : matches)
            names.push_back(Dashed(*row));
        // Sorted so that the message does not depend on the order of the rows.
        std::sort(names.begin(), names.end());
        std::string list;
        for (const std::string& each : names)
            list += (list.empty() ? "" : ", ") + each;
        return "option '--" + name + "' is ambiguous (" + list + ")";
    }
    if (matches.size() == 1 && matches[0]->argument == nullptr && equals != std::string::npos)
        return "option '" + Dashed(*matches[0]) + "' takes no value";
    return matches.empty() ? "unknown option '--" + name + "'" : "";
}

// A refused option's message, from what getopt_long returned.
std::string refusal(int option, char** argv)
{
    if (option == ':')
    {
        // For a long option optopt holds 256 + its row, for a short one its letter; rowOf takes
        // both, so -b without a value is reported by its long name.
        const COptionRow* row = rowOf(optopt);
        return "option " + (row != nullptr ? Dashed(*row) : std::string("-") + static_cast<char>(optopt)) +
               " needs a value";
    }
    // In a bundle ("-Zx") getopt has not moved past the element yet: the one before it
    // may be a sound long option.
    std::string error;
    // After "--verbose -Zx" optind is still at "-Zx" when Z is refused, so this looks at
    // "--verbose", finds it sound and leaves error empty for the letter's message below.
    if (std::strncmp(argv[optind - 1], "--", 2) == 0)
        error = longOptionError(argv[optind - 1]);
    // optopt is 0 for an unknown long option and 256 or more for a long one given a value it does
    // not take, so just a short option's letter passes this test.
    if (error.empty() && optopt > 0 && optopt < 256)
        error = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
    else if (error.empty())
        error = std::string("unknown option '") + argv[optind - 1] + "'";
    return error;
}

// What the options say together, once all are read.
std::string conflicts(const COptions& options)
{
    // The first conflict found is the one reported. Together with the next test this leaves
    // exactly one of a device and --loopback.
    if (options.device.empty() && !options.loopback)
        return "no device given";
    if (options.loopback && !options.device.empty())
        return "--loopback takes no device";
    if (options.flow == eFlowRtsCts && options.rts != eLineKeep)
        return "--rts cannot be used with --rtscts: flow control drives RTS";
    if (options.transfer != eTransferNone && (options.status || options.loopback))
        return "a file transfer takes a device, and no --status or --loopback";
    if (!options.steps.empty() && options.status)
        return "a script takes no --status";
    if (!options.listen.empty() && (options.status || options.transfer != eTransferNone))
        return "--listen shares a session: no --status or file transfer with it";
    if (options.logTimestamps && options.logFile.empty())
        return "--log-timestamps needs --log";
    if (options.quiet && options.verbose)
        return "--quiet and --verbose say opposite things";
    if (options.exitAfterScript && options.steps.empty())
        return "--exit-after-script needs a script (--script, --expect, --send, ...)";
    return std::string();
}

} // namespace

// Values go into options as they are read, so after a false return it may be partly filled. error
// must be empty on entry, as the result at the end is read from it.
bool ParseOptions(int argc, char** argv, COptions& options, std::string& error)
{
    opterr = 0; // the messages are ours
    optind = 0; // a fresh scan (glibc), also when called again
    for (int option = 0;
         (option = getopt_long(argc, argv, shortOptions().c_str(), longOptions().data(), nullptr)) != -1;)
    {
        const COptionRow* row = rowOf(option);
        if (row == nullptr)
        {
            error = refusal(option, argv);
            return false;
        }
        // A row has either a flag or a setter; without a flag, set is called unchecked and must
        // not be null. For flags given twice the later one wins.
        if (row->flag != nullptr)
            options.*(row->flag) = row->to;
        else if (!row->set(*row, optarg != nullptr ? optarg : "", options, error))
            return false;
    }
    // glibc has moved the operands behind the options by now (unless POSIXLY_CORRECT is set). In
    // "DEVICE --ymodem a b" the option took a, leaving DEVICE and b: the first becomes the device,
    // b joins the step's files.
    for (int i = optind; i < argc; ++i)
    {
        // Searched from the end, so with several --ymodem the last one gets the extra files.
        const auto ymodem = std::find_if(options.steps.rbegin(), options.steps.rend(),
                                         [](const CStepOption& step) { return step.step == "ymodem"; });
        if (options.device.empty())
            options.device = argv[i];
        else if (ymodem != options.steps.rend())
            ymodem->files.push_back(argv[i]); // sercat DEVICE --ymodem FILE FILE...
        else
        {
            error = "more than one device: '" + options.device + "' and '" + argv[i] + "'";
            return false;
        }
    }
    // Has to follow the operands: it moves the files out of the steps and may clear them, and a
    // later operand would find no ymodem step to join.
    if (!applyTransfers(options, error))
        return false;
    // Help, the version and the list need no device, so the checks between options are skipped for
    // them; a malformed option or a mix of transfers has already failed.
    if (!options.help && !options.version && !options.list)
        error = conflicts(options);
    return error.empty();
}

} // namespace sercat
