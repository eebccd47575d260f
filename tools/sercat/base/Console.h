// SPDX-License-Identifier: MIT
// sercat's own words: every message goes through here, on standard error. A message
// starts on a line of its own even when the device's text before it did not end its
// line, begins with "sercat: ", and ends the way the terminal needs (CR LF while it is
// raw, where the driver adds no CR).
#ifndef SERCAT_CONSOLE_H
#define SERCAT_CONSOLE_H

#include <cstddef>
#include <mutex>
#include <string>

namespace sercat
{

class CConsole
{
public:
    // The one console of the process.
    static CConsole& Get();

    // Whether the terminal is raw: the line end of the messages.
    void SetRaw(bool raw);
    // --quiet: notices are not shown; what explains a failure and the answers to keys are.
    void SetQuiet(bool quiet);
    const char* Newline() const { return m_bRaw ? "\r\n" : "\n"; }

    // One message: "sercat: TEXT" on a line of its own. Every line of a text of several
    // lines gets the prefix.
    void Say(const std::string& text);
    // A notice ("connected to ...", "waiting for ...", a transfer done): a message, but
    // not with --quiet.
    void Note(const std::string& text);
    // A line that updates in place ("sercat: TEXT", written over by the next one); it
    // starts on a line of its own, and a message after it starts on a new line.
    void Progress(const std::string& text);
    // A question open on the terminal ("sercat: QUESTION" and what was typed so far),
    // drawn again with each key. It starts on a line of its own; what the device sends
    // meanwhile, and messages, are written above it and it is drawn again below them.
    void Ask(const std::string& text);
    // The question is answered or dropped: it stays on the screen, and what comes next
    // starts on the next line; below the device's partial line it goes instead, and the
    // device's next bytes join that line.
    void EndQuestion();
    // Writes to standard output (what the device sent, the echo), so that a message knows
    // where the cursor is; false with errno set when the write failed.
    bool Show(const std::string& text);

private:
    CConsole();

    // The end of a message or question (CR LF on a raw terminal), and what moves the
    // cursor to a line of its own when it is not at a line's start.
    std::string toOwnLine() const;
    // The question's line erased, to write above it; with the device's partial line it
    // was drawn below, the cursor goes back to that line's end (the line written again
    // over itself), so that what the device sends next joins it.
    std::string aboveQuestion();
    // The question is right below the device's unfinished line, all of which is known and
    // on one row: the cursor can go back to its end.
    bool canJoinDeviceLine() const;
    // The device's text since its last line feed, for the question drawn below it.
    void trackDeviceLine(const std::string& text);
    // sercat wrote rows of its own below the device's line: what the device sends next
    // starts a row, and no question goes back to the line above.
    void ownRows();

    std::mutex m_mutex;
    bool m_bRaw = false;
    bool m_bQuiet = false;
    bool m_bSameTerminal; // standard output and standard error are one terminal
    bool m_bAtLineStart = true;
    bool m_bProgressLine = false; // the cursor is on a progress line, to be written over
    bool m_bAsking = false;       // a question is open: m_sQuestion is its line
    std::string m_sQuestion;
    bool m_bBelowDeviceLine = false; // the question went below the device's partial line
    std::string m_sDeviceLine;       // what the device sent since its last line feed
    bool m_bDeviceLineKnown = true;  // m_sDeviceLine holds all of it
    std::size_t m_uColumns = 80;     // the terminal's width when the question opened
};

} // namespace sercat

#endif // SERCAT_CONSOLE_H
