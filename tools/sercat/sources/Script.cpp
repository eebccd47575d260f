// SPDX-License-Identifier: MIT
#include "sources/Script.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "script/Parser.h"
#include "transfer/FileCheck.h"

namespace sercat
{

// The steps are copied into the run, and the setup keeps its own. Without steps this still
// succeeds: a script can come later through StartFile.
bool CScriptSource::Start()
{
    if (m_setup.steps != nullptr)
        start(*m_setup.steps);
    return true;
}

// A run is made only once the file has been read and its values checked; on either error the text
// is said and m_run stays as it was.
void CScriptSource::StartFile(const std::string& path)
{
    std::vector<script::CStep> steps;
    std::string error;
    if (script::ReadScript(path, steps, error) && script::CheckValues(steps, m_setup.values, error))
        start(std::move(steps));
    else
        Say(error);
}

// Only sets the run up, with this object as its host; Prepare moves it forward once the port is
// connected.
void CScriptSource::start(std::vector<script::CStep> steps)
{
    m_run.reset(new script::CScriptRun(std::move(steps), m_port.Received(), *this, m_setup.verbose, m_setup.values));
}

void CScriptSource::Stop()
{
    if (!m_run)
        return;
    m_run->Stop();
    ended();
}

void CScriptSource::ended()
{
    // The status is taken before the reset destroys the run; after the reset Running() is false
    // and the keys type again.
    const int status = m_run->Status();
    m_run.reset();
    if (m_setup.endsSession)
    {
        m_loop.EndWith(status);
        return;
    }
    m_loop.Carry(status); // quitting later exits with it, unless another script passes
    CConsole::Get().Note(status == eExitOk
                             ? "the script ended; the session goes on"
                             : "the script ended with status " + std::to_string(status) + "; the session goes on");
}

void CScriptSource::Prepare(CWaits& waits)
{
    if (!m_run)
        return;
    // Added even while the port is away, when the run itself does not advance.
    waits.Add(m_port.Received().WakeFd(), POLLIN);
    if (!m_port.Connected())
        return;
    // The wait is used only if the run goes on: ended() destroys it, and then there is no step
    // left to wake for.
    const int wait = m_run->Advance();
    if (m_run->Ended())
        ended();
    else
        waits.Within(wait);
}

// True only when a run was there to be ended by the loss of the device.
bool CScriptSource::DeviceGone()
{
    if (!m_run)
        return false;
    m_run->DeviceGone(m_port.Device());
    ended();
    return true;
}

bool CScriptSource::LineStep(script::eStepKind kind, std::string& said)
{
    if (!m_port.Connected())
    {
        said = "not connected";
        return false;
    }
    // The lines' calls say what they did; their words for success are these.
    switch (kind)
    {
    // The assignment inside the comparison fills said either way, so a failure's own words reach
    // the caller.
    case script::eStepBreak: return (said = m_port.Line().SendBreak()) == "break sent";
    // Only the beginning is compared: the message may go on after these words.
    case script::eStepDtrPulse: said = m_port.Line().PulseDtr(); return said.rfind("DTR pulsed", 0) == 0;
    default: said = "not a step on the line"; return false;
    }
}

// Any check that fails returns before the port is asked, with its text in why and lastBytes
// untouched.
bool CScriptSource::Transfer(const script::CStep& step, int startByte, std::string& why, std::string& lastBytes)
{
    CTransferRequest request;
    request.mode = step.transfer;
    std::string error;
    if (request.mode == eTransferNone)
        error = step.name + ": not a transfer";
    else if (!m_port.Connected())
        error = "not connected";
    else if (Sends(request.mode))
    {
        // Checked again as it begins: a name made from values is known only now.
        request.files = step.files;
        // Once one file has failed the others are skipped, so error names the first bad one.
        for (const std::string& file : request.files)
            if (error.empty())
                CheckSendFile(file, error);
    }
    else
    {
        // A receiving step must carry at least one name: front() on an empty list is undefined.
        request.target = step.files.front();
        CheckReceiveTarget(request.target, request.mode == eReceiveYmodem, m_setup.overwrite, error);
    }
    if (!error.empty())
    {
        why = error;
        return false;
    }
    request.startByte = startByte;
    CTransferEnd end;
    const bool done = m_port.Transfer(request, &end) == eExitOk;
    why = end.failure;
    lastBytes = end.lastBytes;
    return done;
}

void CScriptSource::Say(const std::string& text)
{
    CConsole::Get().Say(text);
}

} // namespace sercat
