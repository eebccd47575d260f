// SPDX-License-Identifier: MIT
#include "Run.h"

#include "Escapes.h"

#include "base/ExitStatus.h"

#include <algorithm>
#include <cstdio>

namespace sercat
{
namespace script
{

namespace
{

// What a failure's message shows of the bytes that came.
constexpr std::size_t kShownBytes = 200;
// The most kept of what came since the last match.
constexpr std::size_t kMostKept = 1u << 20;
// How often a step that waits for the output looks at it, should no poll wake it.
constexpr int kOutputLookMs = 50;
// outputStep's answer when its step is done and the next may begin.
constexpr int kStepDone = -2;

// Runs the parsed steps one after another against the device, without blocking in its own waits.
// The caller calls Advance, which goes through as many steps as it can and returns the
// milliseconds to wait before the next call, or -1 once the run has ended. Each step is resolved
// and given its deadline when it begins, and may be visited many times until it is done. Bytes
// from the watch gather in m_sCame, where the expect and echo steps search them and remove what
// they used. Failures go through fail, which reports the current step, sets the exit status and
// ends the run.
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

} // namespace

CScriptRun::CScriptRun(std::vector<CStep> steps, CWatch& watch, CScriptHost& host, bool verbose, CValues values)
    : m_steps(std::move(steps)), m_watch(watch), m_host(host), m_bVerbose(verbose), m_values(std::move(values))
{
    // Watching stays on for the whole run; every way to its end, by fail, an exit step or the last
    // step, switches it off again.
    m_watch.SetWatching(true);
}

// Names the step for messages by its origin, its name and its text as written. If the text had
// references, the expanded form follows in parentheses, so a user sees both.
std::string CScriptRun::described() const
{
    const CStep& s = step();
    std::string text = s.origin + ": " + s.name;
    if (!s.text.empty())
        text += " \"" + s.text + "\"";
    if (!s.expanded.empty())
        text += " (\"" + s.expanded + "\")";
    for (const std::string& file : s.files)
        text += " " + file;
    return text;
}

// Fills in what could not be known when the script was parsed: the bytes, pattern and file names
// that refer to values. It runs once as a step begins, so a step sees the values that earlier set
// and capture steps left. After false the run has already ended.
bool CScriptRun::resolve(CStep& s)
{
    std::string error;
    if (s.written)
    {
        std::string bytes;
        if (!Expand(*s.written, m_values, s.regex, bytes, error))
        {
            fail(error, eExitScript);
            return false;
        }
        // Set before the pattern is compiled, so that a failure there shows the expanded text too.
        s.expanded = Shown(bytes);
        if ((s.kind == eStepExpect || s.kind == eStepFailOn) && !(s.pattern = CPattern::Make(bytes, s.regex, error)))
        {
            fail(error, eExitScript);
            return false;
        }
        s.bytes = bytes;
    }
    if (!s.writtenFiles.empty())
    {
        s.files.clear();
        for (const CTemplate& file : s.writtenFiles)
        {
            std::string path;
            if (!Expand(file, m_values, false, path, error))
            {
                fail(error, eExitScript);
                return false;
            }
            s.files.push_back(path);
        }
    }
    return true;
}

std::string CScriptRun::lastCame() const
{
    return shownBytes(m_sCame, "; nothing came since the last match");
}

std::string CScriptRun::shownBytes(const std::string& came, const char* nothing)
{
    if (came.empty())
        return nothing;
    // Only the tail is shown: of 300 bytes, those from 100 on.
    const std::size_t shown = std::min(came.size(), kShownBytes);
    return "; the last " + std::to_string(shown) + " bytes that came: \"" + Shown(came.substr(came.size() - shown)) +
           "\"";
}

double CScriptRun::secondsInStep() const
{
    return std::chrono::duration<double>(Clock::now() - m_begun).count();
}

long long CScriptRun::msLeft() const
{
    // The cast drops fractions, so without the 1 a remainder of 0.4 ms would read as 0 and end the
    // step early. The result reaches 0 once the deadline is a full millisecond past.
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_until - Clock::now()).count() + 1;
}

// Describes the current step, so it must be called before next moves on. It does not stop its
// caller, which still has to return.
void CScriptRun::fail(const std::string& what, int status)
{
    m_host.Say(described() + ": " + what);
    m_iStatus = status;
    m_bEnded = true;
    m_watch.SetWatching(false);
}

void CScriptRun::DeviceGone(const std::string& device)
{
    // Once the run has ended, its status stands: a device that goes away later does not change it.
    if (!m_bEnded)
        fail(device + " went away after " + seconds(secondsInStep()) + lastCame(), eExitPortGone);
}

void CScriptRun::Stop()
{
    if (!m_bEnded)
        fail("stopped by the user after " + seconds(secondsInStep()), eExitScript);
}

void CScriptRun::next()
{
    ++m_uStep;
    // Makes Advance resolve the next step and set its deadline on the next turn of its loop.
    m_bBegun = false;
}

void CScriptRun::take()
{
    m_watch.Take(m_sCame);
    if (m_sCame.size() > kMostKept)
    {
        m_sCame.erase(0, m_sCame.size() - kMostKept);
        // The cut can fall in the middle of a line, so ^ must not match at the new start.
        m_bAtLineStart = false;
        m_uEchoFrom = std::min(m_uEchoFrom, m_sCame.size());
    }
}

void CScriptRun::consume(std::size_t end)
{
    // Must look at the last removed byte before it is erased. With end at 0 nothing is removed and
    // the flag keeps its value.
    if (end > 0)
        m_bAtLineStart = m_sCame[end - 1] == '\n';
    m_sCame.erase(0, end);
}

bool CScriptRun::expect()
{
    // Returns true when the step is over, whether it matched or failed. After a failure Advance
    // still calls next, and its loop then stops on m_bEnded.
    take();
    // The first match wins; where a failure text starts with the expected one, the expected.
    const CFound wanted = step().pattern->Find(m_sCame, m_bAtLineStart);
    const CStep* failed = nullptr;
    CFound failure;
    for (const CStep* each : m_failOn)
    {
        const CFound found = each->pattern->Find(m_sCame, m_bAtLineStart);
        // Keeps the failure that starts earliest; of two that start at the same byte, the one set
        // up first stays.
        if (found.found && (!failure.found || found.start < failure.start))
        {
            failure = found;
            failed = each;
        }
    }
    // If the expected text starts at 10 and a failure text at 3, the step fails. With both at 3,
    // the strict comparison lets the expected one win.
    if (failure.found && (!wanted.found || failure.start < wanted.start))
    {
        fail(failed->name + " \"" + failed->text + "\" (" + failed->origin + ") came after " +
                 seconds(secondsInStep()) + ": \"" + Shown(m_sCame.substr(failure.start, failure.end - failure.start)) +
                 "\"" + lastCame(),
             eExitScript);
        return true;
    }
    if (wanted.found)
    {
        // Kept for a later capture step. A plain text has no groups, so its match empties the
        // list.
        m_lastGroups = wanted.groups;
        if (m_bVerbose)
            m_host.Say(described() + ": matched after " + seconds(secondsInStep()));
        consume(wanted.end);
        return true;
    }
    // The deadline is tested only after the search, so a match among bytes just taken counts even
    // when the time is up.
    if (msLeft() <= 0)
    {
        fail("no match in " + seconds(static_cast<double>(m_iTimeoutMs) / 1000) + lastCame(), eExitScript);
        return true;
    }
    return false;
}

bool CScriptRun::sendEchoed()
{
    const std::string& bytes = step().bytes;
    take();
    // npos means that no byte is waiting for its echo. For the text ab, the first call sends a and
    // returns false; when a comes back it is consumed and b is sent; the echo of b brings
    // m_uEchoed to 2 and ends the step. One deadline, set when the step began, covers the whole
    // text.
    if (m_uEchoFrom != std::string::npos)
    {
        const std::size_t at = m_sCame.find(bytes[m_uEchoed], m_uEchoFrom);
        if (at == std::string::npos)
        {
            if (msLeft() > 0)
                return false;
            fail("no echo of \"" + Shown(bytes.substr(m_uEchoed, 1)) + "\" (byte " + std::to_string(m_uEchoed + 1) +
                     " of " + std::to_string(bytes.size()) + ") in " +
                     seconds(static_cast<double>(m_iTimeoutMs) / 1000) + lastCame(),
                 eExitScript);
            return true;
        }
        // Everything before the echo goes too, so a later expect sees only what came after it.
        consume(at + 1);
        m_uEchoFrom = std::string::npos;
        if (++m_uEchoed == bytes.size())
            return true;
    }
    // What came before the byte is sent is no echo of it.
    m_uEchoFrom = m_sCame.size();
    m_host.Send(bytes.substr(m_uEchoed, 1));
    return false;
}

// A switch case that breaks has finished its step and goes on to next; one that still waits
// returns and is entered again on the next call. -1 means that the run has ended, well or not.
int CScriptRun::Advance()
{
    while (!m_bEnded)
    {
        if (m_uStep == m_steps.size())
        {
            m_bEnded = true;
            m_watch.SetWatching(false);
            break;
        }
        const CStep& s = step();
        const bool beginning = !m_bBegun;
        if (beginning)
        {
            // Changes the step in place, so the reference s taken above sees the expanded bytes
            // and files.
            if (!resolve(m_steps[m_uStep]))
                return -1;
            m_bBegun = true;
            m_begun = Clock::now();
            // A sleep ends after its own time, other steps at the time-out in force when they
            // begin. A timeout step therefore affects only the steps after it.
            m_until = m_begun + std::chrono::milliseconds(s.kind == eStepSleep ? s.number : m_iTimeoutMs);
            m_uUnsent = m_host.Unsent();
            m_uEchoed = 0;
            m_uEchoFrom = std::string::npos;
        }
        switch (s.kind)
        {
        case eStepTimeout: m_iTimeoutMs = s.number; break;
        case eStepSet:
            m_values[s.valueName] = s.bytes;
            if (m_bVerbose)
                m_host.Say(described());
            break;
        case eStepCapture:
            // Fewer names than groups are fine and the remaining groups are ignored. More names
            // than groups would read past the end of m_lastGroups.
            if (m_lastGroups.size() < s.names.size())
            {
                fail("the last expect-re's match has " + std::to_string(m_lastGroups.size()) + " groups", eExitScript);
                return -1;
            }
            for (std::size_t i = 0; i < s.names.size(); ++i)
            {
                m_values[s.names[i]] = m_lastGroups[i];
                if (m_bVerbose)
                    m_host.Say(s.origin + ": " + s.names[i] + " = \"" + Shown(m_lastGroups[i]) + "\"");
            }
            break;
        // Keeps a pointer into m_steps, so that vector must not grow or be reordered during the
        // run.
        case eStepFailOn: m_failOn.push_back(&s); break;
        case eStepFailOnNone: m_failOn.clear(); break;
        case eStepExit:
            if (m_bVerbose)
                m_host.Say(described());
            m_iStatus = static_cast<int>(s.number);
            m_bEnded = true;
            m_watch.SetWatching(false);
            return -1;
        case eStepSleep:
            if (msLeft() > 0)
                return static_cast<int>(msLeft());
            break;
        case eStepExpect:
            // The wait is cut to a minute at a time. The caller simply calls again, and the step's
            // own deadline is not changed by it.
            if (!expect())
                return static_cast<int>(std::min<long long>(msLeft(), 60000));
            break;
        case eStepSendEchoed:
            if (!sendEchoed())
                return static_cast<int>(std::min<long long>(msLeft(), 60000));
            break;
        case eStepSend:
        case eStepBreak:
        case eStepDtrPulse:
        case eStepTransfer:
        {
            const int wait = outputStep(s, beginning);
            if (wait != kStepDone)
                return wait;
            break;
        }
        }
        next();
    }
    return -1;
}

// Handles the steps that depend on the output being empty. All of them first wait until nothing is
// unsent, so a break, a DTR pulse or a transfer cannot overtake bytes from an earlier send.
int CScriptRun::outputStep(const CStep& s, bool beginning)
{
    if (beginning && s.kind == eStepSend)
    {
        m_host.Send(s.bytes);
        // Counted again after Send, so that progress is measured from a total that includes this
        // step's own bytes.
        m_uUnsent = m_host.Unsent();
    }
    // What went before goes out first. A step fails when nothing of it has gone
    // for its time-out (flow control holding it): a long text at a slow pace is
    // given the time it needs.
    const std::size_t unsent = m_host.Unsent();
    // Any progress starts the time-out afresh: going from 500 unsent bytes to 480 gives the step a
    // full time-out again, while staying at 480 lets it run out.
    if (unsent < m_uUnsent)
    {
        m_uUnsent = unsent;
        m_until = Clock::now() + std::chrono::milliseconds(m_iTimeoutMs);
    }
    if (unsent > 0)
    {
        if (msLeft() > 0)
            return static_cast<int>(std::min<long long>(msLeft(), kOutputLookMs));
        fail(std::to_string(unsent) + " bytes could not be sent in " +
                 seconds(static_cast<double>(m_iTimeoutMs) / 1000),
             eExitScript);
        return -1; // failed
    }
    if (s.kind == eStepBreak || s.kind == eStepDtrPulse)
    {
        std::string said;
        if (!m_host.LineStep(s.kind, said))
        {
            fail(said, eExitScript);
            return -1; // failed
        }
        if (m_bVerbose)
            m_host.Say(described() + ": " + said);
    }
    else if (s.kind == eStepTransfer)
    {
        take(); // what came before the transfer: what it does not look at
        std::string why, lastBytes;
        const bool done =
            m_host.Transfer(s, Sends(s.transfer) ? m_watch.LastByteWithin(kStartSeenMs) : -1, why, lastBytes);
        // The transfer counts as a match: what comes after it is looked at next.
        m_sCame.clear();
        // Where the transfer left the line is not known, so ^ matches only after the next line
        // feed.
        m_bAtLineStart = false;
        if (!done)
        {
            // The message shows lastBytes from the transfer, since m_sCame has just been cleared.
            fail("the transfer failed after " + seconds(secondsInStep()) + (why.empty() ? "" : ": " + why) +
                     shownBytes(lastBytes, "; nothing came during it"),
                 eExitScript);
            return -1; // failed
        }
    }
    return kStepDone;
}

} // namespace script
} // namespace sercat
