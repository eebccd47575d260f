// SPDX-License-Identifier: MIT
// The session's loop: one wait for the port and every source, the end rules, and the
// way back after a replug. The sources bring what is sent and done (CSource); the port
// (CSessionPort) moves the bytes.
#ifndef SERCAT_SESSION_SESSION_H
#define SERCAT_SESSION_SESSION_H

#include "session/SessionPort.h"
#include "session/Source.h"

#include <vector>

namespace sercat
{

struct CSessionSetup
{
    bool interactive = false; // standard input is a terminal in raw mode
    int idleMs = 500;         // once piped input has all gone: the quiet that ends the session
    int exitAfterMs = -1;     // the session ends after this long without traffic; -1: never
    bool reconnect = false;   // a device that goes away is waited for
};

class CSession : private CLoop
{
public:
    CSession(const CSessionSetup& setup, CSessionPort& port) : m_setup(setup), m_port(port) {}

    // What the sources tell the loop.
    CLoop& Loop() { return *this; }
    // A source, in the order of their waits: added before Run.
    void Add(CSource& source) { m_sources.push_back(&source); }

    // Runs until standard input ends (all of it sent, and nothing has come for the idle
    // time), the user quits, nothing has moved for the exit-after time, the device goes
    // away (for good, without reconnect), or a source ends it. Returns the exit status.
    // Every way out with the port still there leaves its output sent, or flushed with a
    // message when it could not be.
    int Run();

private:
    void Quit() override { m_bQuit = true; }
    void InputEnded() override { m_bInputEnded = true; }
    void InputFailed(int error) override { m_iInputErrno = error; }
    void EndWith(int status) override
    {
        m_bEnded = true;
        m_iEndStatus = status;
    }
    void Carry(int status) override { m_iCarriedStatus = status; }

    bool stopping() const { return m_port.ShowFailed() || m_bQuit || m_iInputErrno != 0 || m_bEnded; }
    // One wait for the port and the sources, up to timeoutMs (-1: none).
    void step(int timeoutMs);
    // The device went away: the sources are told, and with reconnect it is waited for.
    // False when the session ends instead; lost then says whether it ends for that.
    bool deviceGone(bool& lost);
    // Waits for the device to come back and opens it; false when the session ends instead.
    bool reconnect();
    // Piped input has ended: its bytes go out, then the quiet. False while the device
    // hung up and the reader has yet to say it is gone.
    bool endOfInput(bool& lost);
    // Once input has ended and all of it was sent: until nothing has come for the idle time.
    void waitIdle();
    // Milliseconds until exit-after ends the session, -1 without it; 0 when it has.
    int untilExpiry();
    // The way out: the output sent, the view finished, the status.
    int finish(bool lost);

    const CSessionSetup m_setup;
    CSessionPort& m_port;
    std::vector<CSource*> m_sources;
    bool m_bQuit = false;
    bool m_bInputEnded = false;
    int m_iInputErrno = 0;
    bool m_bEnded = false; // a source ended the session, with m_iEndStatus
    int m_iEndStatus = 0;
    int m_iCarriedStatus = 0; // the last script's, when it did not end the session
    bool m_bNotSent = false;  // the output could not all be sent in its time
    bool m_bGoneSaid = false; // a source said the device went away
};

} // namespace sercat

#endif // SERCAT_SESSION_SESSION_H
