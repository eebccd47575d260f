// SPDX-License-Identifier: MIT
// A script carried out in the session's loop, a step at a time, against what the device
// sends (CWatch) and through what the session does with the port (CScriptHost): a step
// that waits says how long, and the session's poll wakes it then or when bytes come.
#ifndef SERCAT_SCRIPT_RUN_H
#define SERCAT_SCRIPT_RUN_H

#include "Step.h"

#include "io/Watch.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace sercat
{
namespace script
{

// What a script does to the port, through the session.
class CScriptHost
{
public:
    virtual ~CScriptHost() = default;
    // Queues bytes for the device: they go out at the output's pace.
    virtual void Send(const std::string& bytes) = 0;
    // Bytes queued that have not been handed to the driver yet.
    virtual std::size_t Unsent() const = 0;
    // A break or a DTR pulse (eStepBreak, eStepDtrPulse); false when the device could not,
    // with what it said.
    virtual bool LineStep(eStepKind kind, std::string& said) = 0;
    // A transfer step, the output sent first; startByte: the receiver's start byte that
    // came just before (C, NAK), -1 for none. True when every file went through; false
    // with why it failed and the last bytes that came during it.
    virtual bool Transfer(const CStep& step, int startByte, std::string& why, std::string& lastBytes) = 0;
    // One of sercat's messages.
    virtual void Say(const std::string& text) = 0;
};

class CScriptRun
{
public:
    // verbose: each expect that matched is said, with its time.
    // values: those given before it runs (--set).
    CScriptRun(std::vector<CStep> steps, CWatch& watch, CScriptHost& host, bool verbose, CValues values = {});

    // Carries the steps out as far as they go now. Returns how many ms the step in hand
    // waits at most before it wants another look (-1 when the script has ended); it
    // wants one too as soon as bytes come or the output moves.
    int Advance();
    bool Ended() const { return m_bEnded; }
    // Once ended: 0 when every step passed, exit's status, eExitScript for a failed step,
    // eExitPortGone for the device gone, eExitTransfer never (a transfer step's failure
    // is a failed step).
    int Status() const { return m_iStatus; }
    // The script ends: the device went away, or the user stopped it.
    void DeviceGone(const std::string& device);
    void Stop();

    // The start byte a sender takes from the screen: one that came this long before.
    static constexpr int kStartSeenMs = 5000;

private:
    using Clock = std::chrono::steady_clock;

    const CStep& step() const { return m_steps[m_uStep]; }
    // A step that refers to values gets its bytes, pattern and files from them as it
    // begins; false (the script failed) when one cannot be made.
    bool resolve(CStep& s);
    // The step in hand is done: the next one is begun.
    void next();
    void fail(const std::string& what, int status);
    std::string described() const; // 'expect "=> "'
    std::string lastCame() const;  // "; the last 12 bytes that came: "...""
    // The same of other bytes (a transfer's), or `nothing` when there are none.
    static std::string shownBytes(const std::string& came, const char* nothing);
    double secondsInStep() const;
    long long msLeft() const; // of the step's time-out
    void take();
    // The expect in hand: true when it ended (matched or failed).
    bool expect();
    // The next byte of send-echoed: true when all are echoed (or it failed).
    bool sendEchoed();
    // A step that sends or acts on the line (send, break, dtr-pulse, a transfer), once
    // what went before has gone: the ms it waits, -1 when it failed, or kStepDone.
    int outputStep(const CStep& s, bool beginning);
    // Consumes what came up to `end`: the next match looks at what came after.
    void consume(std::size_t end);

    std::vector<CStep> m_steps;
    CWatch& m_watch;
    CScriptHost& m_host;
    bool m_bVerbose;
    std::size_t m_uStep = 0;
    bool m_bBegun = false; // the step in hand has been begun
    bool m_bEnded = false;
    int m_iStatus = 0;
    long m_iTimeoutMs = 10000;
    std::vector<const CStep*> m_failOn;
    CValues m_values;
    std::vector<std::string> m_lastGroups;       // of the last expect-re's match
    std::string m_sCame;                         // what came since the last match
    bool m_bAtLineStart = true;                  // m_sCame begins a line
    Clock::time_point m_begun;                   // when the step in hand was begun
    Clock::time_point m_until;                   // its time-out, or a sleep's end
    std::size_t m_uUnsent = 0;                   // a send: what was left to go at the last look
    std::size_t m_uEchoed = 0;                   // send-echoed: bytes echoed so far
    std::size_t m_uEchoFrom = std::string::npos; // where the echo of the byte sent is looked for
};

} // namespace script
} // namespace sercat

#endif // SERCAT_SCRIPT_RUN_H
