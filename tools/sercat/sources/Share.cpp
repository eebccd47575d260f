// SPDX-License-Identifier: MIT
#include "sources/Share.h"

#include "base/Console.h"

namespace sercat
{

namespace
{

// While RFC 2217 clients are connected, the modem lines are looked at this often.
constexpr std::chrono::milliseconds kModemLook(100);

CKeySetup writerKeys(CKeySetup keys)
{
    keys.interactive = false; // a network writer's bytes take the output's conversions, and no escape key
    return keys;
}

} // namespace

CShareSource::CShareSource(const CShareSetup& setup, CPort& port)
    : m_setup(setup), m_port(port), m_keys(writerKeys(setup.keys)), m_target(port.Line()), m_server(*this)
{
}

bool CShareSource::Start()
{
    std::string error;
    if (!m_server.Listen(m_setup.listen, error))
    {
        CConsole::Get().Say(error);
        return false;
    }
    m_watch.SetWatching(true);
    m_port.AddWatch(m_watch);
    CConsole::Get().Note("sharing " + m_port.Device() + " on " + m_server.Where() +
                         (m_setup.listen.telnet ? " by RFC 2217" : " as plain TCP"));
    return true;
}

void CShareSource::lookAtModemLines()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_server.Telnet() || m_server.Clients() == 0 || !m_port.Connected() || now - m_lastModemLook < kModemLook)
        return;
    m_lastModemLook = now;
    m_server.ModemState(m_target.ModemState());
}

void CShareSource::Prepare(CWaits& waits)
{
    lookAtModemLines();
    m_uWatchSlot = waits.Add(m_watch.WakeFd(), POLLIN);
    m_uServerSlot = waits.Descriptors().size();
    m_server.AddWaits(waits.Descriptors());
    if (m_server.Telnet() && m_server.Clients() > 0)
        waits.Within(static_cast<int>(kModemLook.count()));
}

void CShareSource::Ready(const CWaits& waits)
{
    // The clients' results first: they belong to the clients as they were polled, and
    // Deliver may let one go.
    m_server.OnReady(waits.Descriptors(), m_uServerSlot);
    if (waits.Events(m_uWatchSlot) != 0)
    {
        std::string came;
        m_watch.Take(came);
        m_server.Deliver(came.data(), came.size());
    }
}

void CShareSource::Log(const std::string& text)
{
    if (m_setup.log)
        CConsole::Get().Note(text);
}

void CShareSource::FromWriter(const char* data, std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
    {
        const CKeyAction action = m_keys.Take(data[i]);
        if (action.kind == CKeyAction::eSend)
            bytes += action.text;
    }
    m_port.Send(bytes);
}

} // namespace sercat
