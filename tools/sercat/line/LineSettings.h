// SPDX-License-Identifier: MIT
// The line's framing (data bits, parity, stop bits) and flow control: parsed from what
// the user types (8N1, 7E1, rts, xon), set on the open descriptor where the library's
// constructor does not set them, and read back from the driver to be shown.
#ifndef SERCAT_LINESETTINGS_H
#define SERCAT_LINESETTINGS_H

#include "cserialport/SerialPort.h"

#include <string>

namespace sercat
{

struct CFraming
{
    unsigned int dataBits = 8; // 5 to 8
    char parity = 'N';         // N, E, O, M (mark) or S (space)
    unsigned int stopBits = 1; // 1 or 2

    bool operator==(const CFraming& other) const
    {
        return dataBits == other.dataBits && parity == other.parity && stopBits == other.stopBits;
    }
    bool operator!=(const CFraming& other) const { return !(*this == other); }
};

enum eFlow
{
    eFlowNone,
    eFlowRtsCts,  // hardware: RTS and CTS
    eFlowXonXoff, // software: XON and XOFF, by the driver both ways
};

// "8N1", "7e1", "8N2": data bits, a parity letter and stop bits; false otherwise.
bool ParseFraming(const std::string& text, CFraming& framing);
std::string FramingName(const CFraming& framing);
// A parity as a word or its letter in any case (none, even, odd, mark, space; n, e, o,
// m, s): its letter, or 0.
char ParityLetter(const std::string& text);

// none, rts (also hard, rtscts), xon (also soft, xonxoff), or their first letters.
bool ParseFlow(const std::string& text, eFlow& flow);
const char* FlowName(eFlow flow);

// What the library's constructor takes of a framing: its parity when that is none, even
// or odd (the rest is set on the descriptor afterwards).
eParityBitStop LibraryParity(const CFraming& framing);

// Sets the framing and the flow control on the open descriptor and reads them back:
// false when the driver refused them or kept settings of its own (a pseudo-terminal
// keeps 8 data bits and no parity), with the reason. The driver's settings then stay
// as it has them: as the library does with a driver that refuses its settings, the port
// is still used. DTR and RTS do not move, and what was received stays in the driver.
bool SetLineSettings(int fd, const CFraming& framing, eFlow flow, std::string& reason);

// The framing and flow control the driver has; false when it cannot say.
bool ReadLineSettings(int fd, CFraming& framing, eFlow& flow);

// "115200 8N1, flow control none": the speed, framing and flow control the driver has.
std::string DescribeSettings(int fd);

} // namespace sercat

#endif // SERCAT_LINESETTINGS_H
