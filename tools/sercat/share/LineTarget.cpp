// SPDX-License-Identifier: MIT
#include "share/LineTarget.h"

#include <cstring>
#include <sys/ioctl.h>

namespace sercat
{
namespace share
{

std::uint32_t CLineTarget::BaudRate(std::uint32_t bitsPerSecond)
{
    // 0 is the query: nothing is set, and only the read below answers it.
    if (bitsPerSecond != 0)
    {
        std::string reason; // the answer is the speed in effect, whatever became of it
        m_line.SetSpeed(bitsPerSecond, reason);
    }
    return static_cast<std::uint32_t>(m_line.SpeedNow());
}

// Data size, parity and stop size all go through here. Each caller changes one field of the line's
// present framing, so the rest stays, and SettingsNow gives the answer, not the request.
CFraming CLineTarget::framing(const CFraming& asked)
{
    std::string reason;
    m_line.SetSettings(asked, m_line.Flow(), reason);
    CFraming set;
    eFlow flow = eFlowNone;
    m_line.SettingsNow(set, flow);
    return set;
}

std::uint8_t CLineTarget::DataSize(std::uint8_t bits)
{
    CFraming asked = m_line.Framing();
    // Any other value, the query 0 included, leaves the framing as it was and still gets an
    // answer.
    if (bits >= 5 && bits <= 8)
        asked.dataBits = bits;
    return static_cast<std::uint8_t>(framing(asked).dataBits);
}

std::uint8_t CLineTarget::Parity(std::uint8_t parity)
{
    CFraming asked = m_line.Framing();
    // The codes count from 1 and the letters from 0: code 3 picks 'E' at index 2, and the way back
    // adds the 1 again. The letter read back has to be in kComParityLetters, since strchr's result
    // is used as it is.
    if (parity >= 1 && parity <= 5)
        asked.parity = kComParityLetters[parity - 1];
    const char set = framing(asked).parity;
    return static_cast<std::uint8_t>(std::strchr(kComParityLetters, set) - kComParityLetters + 1);
}

std::uint8_t CLineTarget::StopSize(std::uint8_t stopSize)
{
    CFraming asked = m_line.Framing();
    // 3, one and a half stop bits, is not passed on: like a query, it is answered with the stop
    // bits in effect.
    if (stopSize == 1 || stopSize == 2)
        asked.stopBits = stopSize;
    return static_cast<std::uint8_t>(framing(asked).stopBits);
}

std::uint8_t CLineTarget::flowCode() const
{
    return static_cast<std::uint8_t>(m_line.Flow() == eFlowXonXoff  ? eControlFlowXonXoff
                                     : m_line.Flow() == eFlowRtsCts ? eControlFlowRtsCts
                                                                    : eControlFlowNone);
}

std::uint8_t CLineTarget::modemLine(int line, bool set, bool on, std::uint8_t onCode)
{
    // RTS is flow control's while RTS/CTS is on: asked, not set.
    if (set && !(line == TIOCM_RTS && m_line.Flow() == eFlowRtsCts))
        m_line.SetModemLine(line, on);
    // Holds for both lines: DTR is 8 on and 9 off, RTS 11 on and 12 off.
    const auto offCode = static_cast<std::uint8_t>(onCode + 1);
    int bits = 0;
    if (!m_line.ModemBits(bits)) // no modem lines (a pty): nothing to report but what was asked
        return set && !on ? offCode : onCode;
    return (bits & line) != 0 ? onCode : offCode;
}

std::uint8_t CLineTarget::Control(std::uint8_t control)
{
    if (!m_line.Attached())
        return control;
    switch (control)
    {
    case eControlFlowNone:
    case eControlFlowXonXoff:
    case eControlFlowRtsCts:
    {
        const eFlow flow = control == eControlFlowNone      ? eFlowNone
                           : control == eControlFlowXonXoff ? eFlowXonXoff
                                                            : eFlowRtsCts;
        std::string reason;
        // The framing is passed as it stands, so only flow control is asked to change.
        m_line.SetSettings(m_line.Framing(), flow, reason);
        return flowCode();
    }
    case eControlFlowQuery: return flowCode();
    case eControlBreakOn:
    case eControlBreakOff: return m_line.HoldBreak(control == eControlBreakOn) ? eControlBreakOn : eControlBreakOff;
    case eControlBreakQuery: return m_line.BreakHeld() ? eControlBreakOn : eControlBreakOff;
    case eControlDtrQuery:
    case eControlDtrOn:
    case eControlDtrOff:
        // The on code goes in for all three cases, since modemLine works out the off code from it
        // and picks one.
        return modemLine(TIOCM_DTR, control != eControlDtrQuery, control == eControlDtrOn, eControlDtrOn);
    case eControlRtsQuery:
    case eControlRtsOn:
    case eControlRtsOff:
        return modemLine(TIOCM_RTS, control != eControlRtsQuery, control == eControlRtsOn, eControlRtsOn);
    // Nothing is set for 13 to 16. flowCode gives 1 to 3, so adding 13 lands on 14 to 16: RTS/CTS,
    // 3, is answered as 16.
    default:
        // Inbound flow control: the outbound's here.
        if (control >= eControlInboundQuery && control <= eControlInboundLast)
            return static_cast<std::uint8_t>(flowCode() + eControlInboundQuery);
        return control;
    }
}

void CLineTarget::Purge(std::uint8_t which)
{
    m_line.Purge(which == ePurgeReceived || which == ePurgeBoth, which == ePurgeSent || which == ePurgeBoth);
}

std::uint8_t CLineTarget::ModemState()
{
    int bits = 0;
    if (!m_line.ModemBits(bits))
        return 0;
    // Each system bit is mapped to its own protocol bit: CD and CTS up give 0x90. The delta bits
    // stay 0.
    return static_cast<std::uint8_t>(((bits & TIOCM_CD) != 0 ? eModemCd : 0) | ((bits & TIOCM_RI) != 0 ? eModemRi : 0) |
                                     ((bits & TIOCM_DSR) != 0 ? eModemDsr : 0) |
                                     ((bits & TIOCM_CTS) != 0 ? eModemCts : 0));
}

} // namespace share
} // namespace sercat
