// SPDX-License-Identifier: MIT
// RFC 2217's commands carried out on the line: the codes a client speaks turned into the
// line's own changes and back into the codes of what is in effect. While the device is
// away the line changes nothing and answers what is in effect.
#ifndef SERCAT_SHARE_LINETARGET_H
#define SERCAT_SHARE_LINETARGET_H

#include "line/Line.h"
#include "share/ComPort.h"

namespace sercat
{
namespace share
{

class CLineTarget : public CComPortTarget
{
public:
    explicit CLineTarget(CLine& line) : m_line(line) {}

    std::uint32_t BaudRate(std::uint32_t bitsPerSecond) override;
    std::uint8_t DataSize(std::uint8_t bits) override;
    std::uint8_t Parity(std::uint8_t parity) override;
    std::uint8_t StopSize(std::uint8_t stopSize) override;
    std::uint8_t Control(std::uint8_t control) override;
    void Purge(std::uint8_t which) override;
    std::uint8_t ModemState() override;

private:
    // A framing asked for: set, kept when it took; what is in effect returned.
    CFraming framing(const CFraming& asked);
    std::uint8_t flowCode() const;
    // DTR (TIOCM_DTR) or RTS: set, or only asked (set false), and what it is now.
    std::uint8_t modemLine(int line, bool set, bool on, std::uint8_t onCode);

    CLine& m_line;
};

} // namespace share
} // namespace sercat

#endif // SERCAT_SHARE_LINETARGET_H
