// SPDX-License-Identifier: MIT
// What sercat shows of the received bytes: as they are or as a hex dump, with the local
// time at the start of each line if asked, also appended to a log file (as they came, or
// with the same stamps). Lines that
// sercat makes itself end in CR LF on a raw terminal, where the driver adds no CR.
#ifndef SERCAT_VIEWS_H
#define SERCAT_VIEWS_H

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace sercat
{

// What is shown, and how, at the start; the keys change the view's part of it later.
struct CViewSetup
{
    bool hex = false;
    bool timestamp = false;
    std::string logFile;        // appended to; empty: none
    bool logTimestamps = false; // the log's lines stamped too
    bool echo = false;          // what is sent is shown too
    bool mapInLfToCrLf = false; // received LF shown as CR LF
    bool mapInCrToLf = false;   // received CR shown as LF
    bool mapInIgnoreCr = false; // received CR not shown
};

class CReceivedView
{
public:
    using Clock = std::chrono::steady_clock;
    // rawTerminal: standard output is a terminal in raw mode.
    CReceivedView(const CViewSetup& setup, bool rawTerminal);
    ~CReceivedView();
    CReceivedView(const CReceivedView&) = delete;
    CReceivedView& operator=(const CReceivedView&) = delete;

    // Opens the log file if one was asked for; false with a message otherwise.
    bool OpenLog(std::string& error);

    // Changed in a session (the keys): a log started (appended to) or stopped, the hex
    // view and the stamps on or off. A change of view ends a partial line first.
    bool StartLog(const std::string& file, std::string& error);
    void StopLog();
    bool Logging();
    std::string LogFile();
    bool SetHex(bool on);
    // The local echo: what is sent is shown too (Echo), while it is on.
    void SetEchoing(bool on) { m_bEchoing = on; }
    bool Echoing() const { return m_bEchoing; }
    bool Hex();
    void SetStamps(bool on);
    bool Stamps();
    // What comes next starts a line of its own (after a transfer's lines): stamped, if
    // stamps are on.
    void StartLine();

    using Time = std::chrono::system_clock::time_point;
    // Received bytes: the first had come by `first`, all of them by `rest`; a line is
    // stamped with the time its first byte had come. False when standard output (or the
    // log) failed; Failure() says how.
    bool Put(const char* data, std::size_t size, Time first, Time rest);
    // Called now and then while nothing comes: a partial hex line shows after a pause.
    bool Tick();
    // A partial hex line waits for its pause: Tick is wanted soon.
    bool Pending();
    // What is sent, shown with --echo: as a terminal echoes typing, or on dump lines
    // marked "sent".
    bool Echo(const char* data, std::size_t size);
    // The session ends: a partial hex line is written out.
    bool Finish();
    // Standard output or the log failed, whoever wrote (the reader, the echo, a change
    // of view): the session ends.
    bool Failed();
    // "standard output failed: REASON" or "cannot write the log FILE: REASON".
    std::string Failure() const;

private:
    bool putLog(const char* data, std::size_t size, Time first, Time rest);
    bool putText(const char* data, std::size_t size, Time first, Time rest);
    bool putHex(const char* data, std::size_t size, Time first, Time rest);
    bool showHexLine(bool complete);
    static std::string hexLine(const std::string& label, const unsigned char* bytes, std::size_t count);
    bool out(const std::string& text);

    const CViewSetup m_options;
    const char* m_sNewline;
    bool m_bHex;
    bool m_bStamps;
    bool m_bEchoing; // only the session's thread asks and changes it
    std::string m_sLogFile;
    std::mutex m_mutex; // the reader thread shows what comes, the session's thread echoes
    int m_iLogFd = -1;
    int m_iErrno = 0;
    bool m_bFailed = false;      // standard output or the log failed: Failure() says how
    bool m_bLogFailed = false;   // the log failed, not standard output
    bool m_bLineStart = true;    // text view: the next byte starts a line
    bool m_bLogLineStart = true; // the same in the log, with --log-timestamps
    unsigned char m_aLine[16] = {};
    std::size_t m_uUsed = 0;
    unsigned long m_uOffset = 0;
    std::string m_sLineStamp;
    bool m_bPartialShown = false; // the hex line is on the screen without its end
    bool m_bEchoAfterCr = false;  // the last byte echoed was a CR, shown as CR LF
    Clock::time_point m_lastByte;
};

} // namespace sercat

#endif // SERCAT_VIEWS_H
