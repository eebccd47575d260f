// SPDX-License-Identifier: MIT
#include "line/Line.h"

#include "line/ModemLines.h"
#include "line/Speed.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace sercat
{

void CLine::Attach(CSerialPort* port)
{
    m_pPort = port;
    m_bBreakHeld = false;
}

bool CLine::SetSpeed(unsigned int baud, std::string& reason)
{
    if (m_pPort == nullptr)
    {
        reason = "not connected";
        return false;
    }
    if (sercat::SetSpeed(fd(), baud, reason))
    {
        m_setup.baud = baud;
        if (m_pListener != nullptr)
            m_pListener->SpeedChanged(baud);
        return true;
    }
    std::string again;
    sercat::SetSpeed(fd(), m_setup.baud, again); // what a refused speed left is not kept
    return false;
}

bool CLine::SetSettings(const CFraming& framing, eFlow flow, std::string& reason)
{
    if (m_pPort == nullptr)
    {
        reason = "not connected";
        return false;
    }
    if (SetLineSettings(fd(), framing, flow, reason))
    {
        m_setup.framing = framing;
        m_setup.flow = flow;
        return true;
    }
    std::string again;
    SetLineSettings(fd(), m_setup.framing, m_setup.flow, again); // nor what refused settings left
    return false;
}

unsigned long CLine::SpeedNow() const
{
    const unsigned long speed = m_pPort != nullptr ? ReadSpeed(fd()) : 0;
    return speed != 0 ? speed : m_setup.baud;
}

void CLine::SettingsNow(CFraming& framing, eFlow& flow) const
{
    framing = m_setup.framing;
    flow = m_setup.flow;
    if (m_pPort != nullptr)
        ReadLineSettings(fd(), framing, flow);
}

std::string CLine::Described() const
{
    return DescribeSettings(fd());
}

std::string CLine::LinesDescribed(const char* newline) const
{
    return m_pPort != nullptr ? DescribeLines(*m_pPort, newline) : std::string();
}

std::string CLine::SendBreak()
{
    return SendLineBreak(fd());
}

std::string CLine::PulseDtr()
{
    return sercat::PulseDtr(fd());
}

std::string CLine::Toggle(int line)
{
    return ToggleLine(fd(), line);
}

bool CLine::SetModemLine(int line, bool on)
{
    return SetLine(fd(), line, on);
}

bool CLine::HoldBreak(bool on)
{
    if (::ioctl(fd(), on ? TIOCSBRK : TIOCCBRK) == 0)
        m_bBreakHeld = on;
    else if (on && ::tcsendbreak(fd(), 0) == 0)
        return true; // it cannot be held here: one of the driver's length went out
    else if (!on)
        m_bBreakHeld = false;
    return m_bBreakHeld;
}

bool CLine::ModemBits(int& bits) const
{
    bits = 0;
    return m_pPort != nullptr && ::ioctl(fd(), TIOCMGET, &bits) == 0;
}

void CLine::Purge(bool received, bool sent)
{
    if (m_pPort == nullptr)
        return; // nothing to purge while the device is away
    if (sent && m_pListener != nullptr)
        m_pListener->SentPurged();
    if (received || sent)
        ::tcflush(fd(), received && sent ? TCIOFLUSH : received ? TCIFLUSH : TCOFLUSH);
}

} // namespace sercat
