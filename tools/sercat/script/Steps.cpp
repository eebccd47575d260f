// SPDX-License-Identifier: MIT
#include "Steps.h"

namespace sercat
{
namespace script
{

// Ties each step's word to its kind, the form of its value and its help text, so that a word is
// looked up in one place. Both functions below rest on this table: StepNamed searches it from the
// top, and TransferOfStep reads the transfer from the row StepNamed finds. A row that leaves out
// the last field is a command-line option by default; only set turns that off. Two words may share
// a kind: expect and expect-re differ in the value they take.
const CStepWord kStepWords[] = {
    {"xmodem", eStepTransfer, eValueFile, eSendXmodem, "FILE",
     "send FILE by XMODEM (the receiver's NAK or C chooses\nthe checksum or CRC-16 with 1 KiB blocks)"},
    {"ymodem", eStepTransfer, eValueFiles, eSendYmodem, "FILE",
     "send FILE by YMODEM, with its name and size; more files\nafter DEVICE, or more --ymodem, make one batch"},
    {"receive-xmodem", eStepTransfer, eValueFile, eReceiveXmodem, "FILE", "receive one file by XMODEM into FILE"},
    {"receive-ymodem", eStepTransfer, eValueFile, eReceiveYmodem, "DIR",
     "receive a YMODEM batch into DIR, each file under the\nlast part of the name it is sent with"},
    {"expect", eStepExpect, eValueText, eTransferNone, "TEXT", "wait for TEXT in what came since the last match"},
    {"expect-re", eStepExpect, eValueRegex, eTransferNone, "REGEX", "the same for a POSIX extended regular expression"},
    {"send", eStepSend, eValueText, eTransferNone, "TEXT", "send TEXT (at the pace of --char-delay, --line-delay)"},
    {"send-echoed", eStepSendEchoed, eValueText, eTransferNone, "TEXT",
     "send TEXT a byte at a time, each after the echo of the\none before (a device that drops typed bytes)"},
    {"sleep", eStepSleep, eValueMs, eTransferNone, "MS", "wait MS milliseconds"},
    {"timeout", eStepTimeout, eValueSeconds, eTransferNone, "SECONDS",
     "the time-out of the steps that follow (default 10): of\nan expect, an echo, output held by flow control"},
    {"fail-on", eStepFailOn, eValueText, eTransferNone, "TEXT",
     "TEXT fails the expect steps that follow when it comes\nfirst"},
    {"fail-on-re", eStepFailOn, eValueRegex, eTransferNone, "REGEX", "the same for a regular expression"},
    {"fail-on-none", eStepFailOnNone, eValueNone, eTransferNone, nullptr,
     "the failure texts given so far no longer count"},
    {"break", eStepBreak, eValueNone, eTransferNone, nullptr, "send a real break (tcsendbreak)"},
    {"dtr-pulse", eStepDtrPulse, eValueNone, eTransferNone, nullptr, "drop DTR for 250 ms"},
    {"exit", eStepExit, eValueStatus, eTransferNone, "N", "end the script with exit status N"},
    {"capture", eStepCapture, eValueNames, eTransferNone, "NAME",
     "the groups of the last expect-re's match into values\n(NAME, or NAME,NAME...: the first group, the second...)"},
    {"set", eStepSet, eValueAssign, eTransferNone, "NAME TEXT",
     "set a value (in a script file; --set on the command line)", false},
};

// Counted here because the header declares the array without a bound, so sizeof cannot be used on
// it elsewhere. A row added above is counted by itself.
const std::size_t kStepWordCount = sizeof kStepWords / sizeof kStepWords[0];

const CStepWord* StepNamed(const std::string& name)
{
    // The whole word must match, case included: "expect" does not find expect-re. The pointer
    // returned is into the table and stays valid for the whole run.
    for (const CStepWord& step : kStepWords)
        if (name == step.name)
            return &step;
    return nullptr;
}

eTransferMode TransferOfStep(const std::string& name)
{
    const CStepWord* step = StepNamed(name);
    // An unknown word and a known one such as send give the same answer, so a caller that must
    // tell them apart needs StepNamed.
    return step != nullptr ? step->transfer : eTransferNone;
}

} // namespace script
} // namespace sercat
