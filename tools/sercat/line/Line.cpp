// SPDX-License-Identifier: MIT
#include "line/Line.h"

#include <sys/ioctl.h>

namespace sercat
{

namespace
{

const char* const kNotConnected = "not connected";

} // namespace

// m_setup is left as it is, so Setup() still gives what the port is to be opened with while the
// pointer is nullptr. The device is only pointed at, not owned.
void CLine::Attach(CDevice* device)
{
    m_pDevice = device;
    m_bBreakHeld = false;
}

bool CLine::SetSpeed(unsigned int baud, std::string& reason)
{
    if (m_pDevice == nullptr)
    {
        reason = kNotConnected;
        return false;
    }
    if (m_pDevice->SetSpeed(baud, reason))
    {
        // Stored only once the device has accepted it, and before the listener is told, so a
        // listener that asks Baud() gets the new speed.
        m_setup.baud = baud;
        if (m_pListener != nullptr)
            m_pListener->SpeedChanged(baud);
        return true;
    }
    // The second call has a string of its own, so the caller still reads why its speed was
    // refused. With 115200 in effect and 250000 refused, 115200 is set again and the reason is the
    // one for 250000.
    std::string again;
    m_pDevice->SetSpeed(m_setup.baud, again); // what a refused speed left is not kept
    return false;
}

bool CLine::SetSettings(const CFraming& framing, eFlow flow, std::string& reason)
{
    if (m_pDevice == nullptr)
    {
        reason = kNotConnected;
        return false;
    }
    if (m_pDevice->SetSettings(framing, flow, reason))
    {
        // Both are stored together or not at all: on a refusal m_setup still holds the old pair,
        // which is what is set again below.
        m_setup.framing = framing;
        m_setup.flow = flow;
        return true;
    }
    std::string again;
    m_pDevice->SetSettings(m_setup.framing, m_setup.flow, again); // nor what refused settings left
    return false;
}

unsigned long CLine::SpeedNow() const
{
    // 0 stands both for no device and for a device that cannot tell; either way the stored speed
    // is the answer.
    const unsigned long speed = m_pDevice != nullptr ? m_pDevice->SpeedNow() : 0;
    return speed != 0 ? speed : m_setup.baud;
}

void CLine::SettingsNow(CFraming& framing, eFlow& flow) const
{
    // Filled in first, because the device's result is not looked at: when it cannot tell, or is
    // away, the caller still gets the stored settings.
    framing = m_setup.framing;
    flow = m_setup.flow;
    if (m_pDevice != nullptr)
        m_pDevice->SettingsNow(framing, flow);
}

std::string CLine::Described() const
{
    return m_pDevice != nullptr ? m_pDevice->Described() : std::string(kNotConnected);
}

std::string CLine::LinesDescribed(const char* newline) const
{
    return m_pDevice != nullptr ? m_pDevice->LinesDescribed(newline) : std::string();
}

std::string CLine::SendBreak()
{
    return m_pDevice != nullptr ? m_pDevice->SendBreak() : std::string("break: not sent (not connected)");
}

std::string CLine::PulseDtr()
{
    return m_pDevice != nullptr ? m_pDevice->PulseDtr() : std::string("DTR: not available (not connected)");
}

std::string CLine::Toggle(int line)
{
    if (m_pDevice == nullptr)
        return std::string(line == TIOCM_DTR ? "DTR" : "RTS") + ": not available (not connected)";
    return m_pDevice->Toggle(line);
}

bool CLine::SetModemLine(int line, bool on)
{
    return m_pDevice != nullptr && m_pDevice->SetModemLine(line, on);
}

bool CLine::HoldBreak(bool on)
{
    if (m_pDevice == nullptr)
        return m_bBreakHeld = false;
    const CDevice::eBreak done = m_pDevice->HoldBreak(on);
    // Only a break that was really held or ended moves the flag this way. A single break returns
    // true yet leaves BreakHeld() as it was, since nothing stays on the line. A refused end still
    // clears the flag, while a refused start leaves it alone, so a break already held is still
    // reported as on.
    if (done == CDevice::eBreakDone)
        m_bBreakHeld = on;
    else if (done == CDevice::eBreakOnce)
        return true; // it cannot be held: one of the device's length went out
    else if (!on)
        m_bBreakHeld = false;
    return m_bBreakHeld;
}

bool CLine::ModemBits(int& bits) const
{
    bits = 0;
    return m_pDevice != nullptr && m_pDevice->ModemBits(bits);
}

void CLine::Purge(bool received, bool sent)
{
    if (m_pDevice == nullptr)
        return; // nothing to purge while the device is away
    // The listener hears of it before the device is purged, and only when the sending side is
    // meant; a purge of received bytes alone does not concern it.
    if (sent && m_pListener != nullptr)
        m_pListener->SentPurged();
    m_pDevice->Purge(received, sent);
}

} // namespace sercat
