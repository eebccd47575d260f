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
    // A line that updates in place ("sercat: TEXT", written over by the next one); a
    // message after it starts on a new line.
    void Progress(const std::string& text);
    // Writes to standard output (what the device sent, the echo), so that a message knows
    // where the cursor is; false with errno set when the write failed.
    bool Show(const std::string& text);

private:
    CConsole();

    std::mutex m_mutex;
    bool m_bRaw = false;
    bool m_bQuiet = false;
    bool m_bSameTerminal; // standard output and standard error are one terminal
    bool m_bAtLineStart = true;
};

} // namespace sercat

#endif // SERCAT_CONSOLE_H
