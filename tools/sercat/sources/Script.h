// SPDX-License-Identifier: MIT
// A script run in the session: from the start (--script, --expect, ...) or from Ctrl-] R.
// It acts through the port (CScriptHost), wakes the loop when bytes come, and says when
// its step in hand wants another look. Without a terminal, or with --exit-after-script,
// the session ends with it.
#ifndef SERCAT_SOURCES_SCRIPT_H
#define SERCAT_SOURCES_SCRIPT_H

#include "script/Run.h"
#include "script/Step.h"
#include "session/Port.h"
#include "session/Source.h"

#include <memory>
#include <string>
#include <vector>

namespace sercat
{

struct CScriptSetup
{
    const std::vector<script::CStep>* steps = nullptr; // from the start; nullptr for none
    bool endsSession = false;                          // no terminal, or --exit-after-script: the session ends with it
    bool verbose = false;                              // each match is said
    bool overwrite = false;                            // a received file may replace one
    script::CValues values;                            // --set: every script starts with them
};

class CScriptSource : public CSource, private script::CScriptHost
{
public:
    CScriptSource(const CScriptSetup& setup, CPort& port, CLoop& loop) : m_setup(setup), m_port(port), m_loop(loop) {}

    // Ctrl-] R: the script file, read and checked whole first.
    void StartFile(const std::string& path);
    // The user cancelled it.
    void Stop();
    bool Running() const { return m_run != nullptr; }

    bool Start() override;
    void Prepare(CWaits& waits) override;
    void Ready(const CWaits&) override {}
    bool DeviceGone() override;

private:
    void start(std::vector<script::CStep> steps);
    void ended();
    // What a script does, through the port.
    void Send(const std::string& bytes) override { m_port.Send(bytes); }
    std::size_t Unsent() const override { return m_port.Unsent(); }
    bool LineStep(script::eStepKind kind, std::string& said) override;
    bool Transfer(const script::CStep& step, int startByte, std::string& why, std::string& lastBytes) override;
    void Say(const std::string& text) override;

    const CScriptSetup m_setup;
    CPort& m_port;
    CLoop& m_loop;
    std::unique_ptr<script::CScriptRun> m_run;
};

} // namespace sercat

#endif // SERCAT_SOURCES_SCRIPT_H
