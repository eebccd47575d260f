// SPDX-License-Identifier: MIT
#include "session/Session.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "session/OpenDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>

namespace sercat
{

namespace
{

// While the device is away: how often the sources are served and the device looked for.
constexpr int kAwayLookMs = 100;

} // namespace

int CSession::Run()
{
    for (CSource* source : m_sources)
        if (!source->Start())
            return eExitFailure;
    m_port.StartReading();
    bool lost = false;
    for (;;)
    {
        if (stopping())
            break;
        if (m_port.Gone())
        {
            if (!deviceGone(lost))
                break;
            continue;
        }
        if (m_bInputEnded && !m_setup.interactive && !m_port.HungUp())
        {
            if (endOfInput(lost))
                break;
            continue; // the receive thread says when the device is dead
        }
        if (m_bInputEnded && m_setup.interactive)
            break;
        const int expiry = untilExpiry();
        if (expiry == 0)
        {
            if (m_setup.interactive)
                CConsole::Get().Say("nothing sent or received for " + std::to_string(m_setup.exitAfterMs) +
                                    " ms; ending");
            break;
        }
        step(expiry);
    }
    return finish(lost);
}

void CSession::step(int timeoutMs)
{
    CWaits waits(timeoutMs);
    // The sources first: what they queue now is what the output waits to send.
    for (CSource* source : m_sources)
        source->Prepare(waits);
    if (stopping())
        return; // a source ended the session meanwhile
    m_port.Prepare(waits);
    std::vector<struct pollfd>& descriptors = waits.Descriptors();
    const int ready = ::poll(descriptors.data(), descriptors.size(), waits.TimeoutMs());
    if (ready < 0 && errno != EINTR)
    {
        m_iInputErrno = errno;
        return;
    }
    if (ready <= 0)
        return;
    m_port.Ready(waits);
    for (CSource* source : m_sources)
        source->Ready(waits);
}

bool CSession::deviceGone(bool& lost)
{
    for (CSource* source : m_sources)
        if (source->DeviceGone())
            m_bGoneSaid = true;
    m_port.StopReading();
    if (m_bEnded || !m_setup.reconnect || !reconnect())
    {
        lost = !m_bQuit && m_iInputErrno == 0;
        return false;
    }
    m_port.StartReading();
    return true;
}

bool CSession::reconnect()
{
    const std::string& device = m_port.Device();
    CConsole::Get().Note(device + " went away; waiting for it to come back");
    m_port.Close();
    unsigned int attempts = 0;
    auto nextTry = std::chrono::steady_clock::now();
    for (;;)
    {
        // The sources go on without the port: the keys' commands answer, piped input
        // stays unread meanwhile, so that nothing of it is lost.
        step(kAwayLookMs);
        if (stopping() || (m_bInputEnded && m_setup.interactive))
            return false;
        if (std::chrono::steady_clock::now() < nextTry || !WorthTrying(device))
            continue;
        // Said when it came back, not on each try that found it away.
        if (m_port.Reopen(false))
        {
            CConsole::Get().Note(device + " is back");
            return true;
        }
        // There but not ready yet (its node comes before its driver is done), or its
        // server still away: tried again after a while.
        nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryAfterMs(device, ++attempts));
    }
}

bool CSession::endOfInput(bool& lost)
{
    const COutput::eDrain drained = m_port.Drain();
    if (drained == COutput::eGone)
    {
        m_port.SetHungUp();
        return false;
    }
    if (drained == COutput::eDrained)
    {
        waitIdle();
        lost = m_port.Gone();
    }
    m_bNotSent = drained == COutput::eNotSent;
    return true;
}

int CSession::untilExpiry()
{
    if (m_setup.exitAfterMs < 0)
        return -1;
    CTraffic& traffic = m_port.Traffic();
    const long long left = traffic.Last() + m_setup.exitAfterMs - traffic.NowMs();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0;
}

void CSession::waitIdle()
{
    CTraffic& traffic = m_port.Traffic();
    const long long ended = traffic.NowMs();
    while (!m_port.Gone() && !m_port.ShowFailed())
    {
        const long long quietSince = std::max(ended, traffic.LastArrival());
        const long long left = quietSince + m_setup.idleMs - traffic.NowMs();
        if (left <= 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
}

int CSession::finish(bool lost)
{
    // Every way out with a live port: what was queued goes out first, within its time.
    if (m_port.Open() && !m_bNotSent && !lost && !m_port.Gone() && !m_port.HungUp())
        m_bNotSent = m_port.Drain() == COutput::eNotSent;
    if (m_bNotSent)
    {
        m_port.Flush(); // what is left would hold up the close for good
        CConsole::Get().Say(std::to_string(m_port.NotSent()) + " bytes were not sent to " + m_port.Device());
    }
    m_port.StopReading();
    m_port.View().Finish(); // a failure is the view's to tell

    if (m_port.ShowFailed())
    {
        CConsole::Get().Say(m_port.View().Failure());
        return eExitFailure;
    }
    if (m_iInputErrno != 0)
    {
        CConsole::Get().Say(std::string("standard input failed: ") + std::strerror(m_iInputErrno));
        return eExitFailure;
    }
    if (lost || (m_port.Gone() && !m_bQuit))
    {
        if (!m_bGoneSaid)
            CConsole::Get().Say(m_port.Device() + " went away");
        return eExitPortGone;
    }
    if (m_iEndStatus != eExitOk)
        return m_iEndStatus;
    if (m_bNotSent)
        return eExitFailure;
    return m_iCarriedStatus;
}

} // namespace sercat
