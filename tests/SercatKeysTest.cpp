// SPDX-License-Identifier: MIT
// sercat's keys, in-process: what typed bytes become (bytes for the device, the escape
// key's commands, a file's cancel, a question's line). The session that carries them
// out is tested as a process, on a pty (SercatTerminalTest.cpp).
#include "sources/Keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace sercat;

// The actions as text, one word each: "send:ab" (consecutive sends joined), "cmd:N",
// "cancel", "line:TEXT", "answer:TEXT". Before the bytes, `ask` opens a question
// and `feeding` starts a file.
std::string run(const CKeySetup& setup, const std::string& typed, bool ask = false, bool feeding = false)
{
    CKeys keys(setup);
    if (ask)
        keys.Ask();
    // Set before the first byte and not touched again, so a change of state during a case comes
    // from Take itself: "a", Ctrl-C, "b" gives "cancel send:b", typing being sent again without a
    // second SetRunning.
    keys.SetRunning(feeding);
    std::vector<std::string> words;
    for (const char c : typed)
    {
        const CKeyAction action = keys.Take(c);
        switch (action.kind)
        {
        // Adds no word, so a swallowed byte shows only as a gap: "abc" typed while a file goes out
        // gives an empty string.
        case CKeyAction::eNone: break;
        case CKeyAction::eSend:
            // Only the last word is looked at, so a command between two sends keeps them apart:
            // "send:a cmd:N send:c". Joining hides how many actions the text came in; the cases
            // check the bytes and their order.
            if (!words.empty() && words.back().rfind("send:", 0) == 0)
                words.back() += action.text;
            else
                words.push_back("send:" + action.text);
            break;
        case CKeyAction::eRunCommand: words.push_back("cmd:" + std::to_string(action.command)); break;
        case CKeyAction::eCancel: words.push_back("cancel"); break;
        case CKeyAction::eLine: words.push_back("line:" + action.text); break;
        // The text is empty both for a cancelled question and for Enter on nothing, so both read
        // "answer:" here.
        case CKeyAction::eAnswer: words.push_back("answer:" + action.text); break;
        }
    }
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Takes the number from the enum, so the expected strings still hold if the commands are
// renumbered.
std::string cmd(eCommand command)
{
    return "cmd:" + std::to_string(command);
}

} // namespace

TEST(SercatKeys, typed_bytes_become_what_is_sent_and_the_commands_asked_for)
{
    CKeySetup terminal;
    terminal.interactive = true;
    CKeySetup piped; // not a terminal: the escape key is a byte like the others
    // Copied once interactive is set, so this setup and the ones below it keep the escape key
    // working.
    CKeySetup crlf = terminal;
    crlf.mapOutCrToCrLf = true;
    crlf.mapOutDelToBs = true;
    CKeySetup lfcrlf = terminal;
    lfcrlf.mapOutLfToCrLf = true;
    lfcrlf.mapOutBsToDel = true;
    CKeySetup ctrlA = terminal;
    ctrlA.escape = 0x01;
    struct Case
    {
        const char* what;
        // A reference to one of the setups above, which are declared before the table and so
        // outlive it.
        const CKeySetup& setup;
        std::string typed;
        std::string actions;
        bool ask, feeding;
    };
    // A string, not a char, so that + joins it to the text around it. It also keeps the hex escape
    // apart from what follows: written in one literal, "\x1d" and "b" would be read as a single
    // longer escape.
    const std::string esc = "\x1d"; // Ctrl-], the escape key
    const std::string ctrlC = "\x03";
    // In the edited question the line goes a, ab, then DEL takes it back to a, c makes ac, BS
    // takes it back to a, d makes ad, and LF answers with "ad".
    const Case cases[] = {
        {"plain text", terminal, "ab\r", "send:ab\r", false, false},
        {"the escape key twice sends it once", terminal, "a" + esc + esc + "b", "send:a" + esc + "b", false, false},
        {"commands between text", terminal, "a" + esc + "bc" + esc + "q",
         "send:a " + cmd(eCommandBreak) + " send:c " + cmd(eCommandQuit), false, false},
        {"every command key", terminal,
         esc + "q" + esc + "Q" + esc + "p" + esc + "d" + esc + "r" + esc + "s" + esc + "h" + esc + "?",
         cmd(eCommandQuit) + " " + cmd(eCommandQuit) + " " + cmd(eCommandPulseDtr) + " " + cmd(eCommandToggleDtr) +
             " " + cmd(eCommandToggleRts) + " " + cmd(eCommandShowLines) + " " + cmd(eCommandHelp) + " " +
             cmd(eCommandHelp),
         false, false},
        {"the transfers' keys", terminal, esc + "x" + esc + "y" + esc + "X" + esc + "Y" + esc + "f",
         cmd(eCommandSendXmodem) + " " + cmd(eCommandSendYmodem) + " " + cmd(eCommandReceiveXmodem) + " " +
             cmd(eCommandReceiveYmodem) + " " + cmd(eCommandSendFile),
         false, false},
        {"a key with no command", terminal, esc + "za", cmd(eCommandUnknown) + " send:a", false, false},
        {"piped: the escape byte is sent", piped, "a" + esc + "q", "send:a" + esc + "q", false, false},
        {"another escape key", ctrlA, esc + "\x01q", "send:" + esc + " " + cmd(eCommandQuit), false, false},
        {"CR as CR LF, DEL as BS", crlf, "a\r\x7f\n\b", "send:a\r\n\b\n\b", false, false},
        {"LF as CR LF, BS as DEL", lfcrlf, "a\n\b\r\x7f", "send:a\r\n\x7f\r\x7f", false, false},
        {"a file going out: typing is dropped", terminal, "abc", "", false, true},
        {"a file going out: Ctrl-C cancels it", terminal, "a" + ctrlC + "b", "cancel send:b", false, true},
        {"a file going out: the escape key cancels it", terminal, esc + "q", "cancel send:q", false, true},
        {"a question answered", terminal, "ab\rc", "line:a line:ab answer:ab send:c", true, false},
        {"a question edited", terminal, "ab\x7f" + std::string("c\bd\n"),
         "line:a line:ab line:a line:ac line:a line:ad answer:ad", true, false},
        {"a question: controls and a rubout on nothing are ignored", terminal, "\x7f\x01" + std::string("a\r"),
         "line:a answer:a", true, false},
        {"a question cancelled by Ctrl-C", terminal, "a" + ctrlC + "b", "line:a answer: send:b", true, false},
        {"a question cancelled by Esc", terminal, "a\x1b", "line:a answer:", true, false},
        {"a question cancelled by the escape key", terminal, "a" + esc, "line:a answer:", true, false},
        {"a question: Enter on nothing", terminal, "\r", "answer:", true, false},
    };
    for (const Case& c : cases)
    {
        // All cases share one EXPECT_EQ, so this names the one that failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.setup, c.typed, c.ask, c.feeding), c.actions);
    }
}

// Drives CKeys directly, because run() can open a question only before the first byte and cannot
// end one between bytes.
TEST(SercatKeys, a_question_ends_unanswered_and_typing_goes_on)
{
    CKeySetup terminal;
    terminal.interactive = true;
    CKeys keys(terminal);
    keys.Ask();
    EXPECT_TRUE(keys.Asking());
    EXPECT_EQ(keys.Take('a').kind, CKeyAction::eLine);
    keys.StopAsking(); // the device went away
    EXPECT_FALSE(keys.Asking());
    const CKeyAction after = keys.Take('b');
    EXPECT_EQ(after.kind, CKeyAction::eSend);
    // Just "b", not "ab": what was typed into the abandoned question must not reach the device.
    EXPECT_EQ(after.text, "b");
    keys.Ask(); // a new question starts on an empty line
    // Would be "ac" if the line left by the first question were kept.
    EXPECT_EQ(keys.Take('c').text, "c");
}
