// SPDX-License-Identifier: MIT
#include "line/LineSettings.h"

#include "line/Speed.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <termios.h>

namespace sercat
{

namespace
{

// Anything but 5, 6 or 7 gives CS8, so a value out of range is not reported here.
tcflag_t sizeBits(unsigned int dataBits)
{
    switch (dataBits)
    {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

unsigned int dataBitsOf(tcflag_t cflag)
{
    switch (cflag & CSIZE)
    {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

char parityOf(tcflag_t cflag)
{
    // PARENB is looked at first, as the other two bits mean nothing without it. CMSPAR then turns
    // odd into mark and even into space.
    if ((cflag & PARENB) == 0)
        return 'N';
    if ((cflag & CMSPAR) != 0)
        return (cflag & PARODD) != 0 ? 'M' : 'S';
    return (cflag & PARODD) != 0 ? 'O' : 'E';
}

eFlow flowOf(const struct termios& settings)
{
    // Hardware flow control wins when both kinds are set. Software flow control counts only with
    // both directions on: IXON alone reads as none, so a driver that kept just one of them fails
    // the comparison in SetLineSettings.
    if ((settings.c_cflag & CRTSCTS) != 0)
        return eFlowRtsCts;
    return (settings.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF) ? eFlowXonXoff : eFlowNone;
}

} // namespace

char ParityLetter(const std::string& text)
{
    static const char* const kWords[] = {"none", "even", "odd", "mark", "space"};
    // The five words start with different letters, so one letter is enough to tell them apart: "E"
    // and "even" both give 'E', while "ev" and an empty text give 0.
    for (const char* word : kWords)
        if (strcasecmp(text.c_str(), word) == 0 || (text.size() == 1 && std::tolower(text[0]) == word[0]))
            return static_cast<char>(std::toupper(word[0]));
    return 0;
}

bool ParseFraming(const std::string& text, CFraming& framing)
{
    // Everything is checked before framing is written, so a text that fails leaves the caller's
    // value untouched. "7e1" becomes 7, 'E' and 1; "9N1" stops here.
    if (text.size() != 3 || text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2'))
        return false;
    const char parity = ParityLetter(std::string(1, text[1]));
    if (parity == 0)
        return false;
    framing.dataBits = static_cast<unsigned int>(text[0] - '0');
    framing.parity = parity;
    framing.stopBits = static_cast<unsigned int>(text[2] - '0');
    return true;
}

std::string FramingName(const CFraming& framing)
{
    return std::to_string(framing.dataBits) + framing.parity + std::to_string(framing.stopBits);
}

bool ParseFlow(const std::string& text, eFlow& flow)
{
    struct CName
    {
        const char* name;
        eFlow flow;
    };
    static const CName kNames[] = {{"none", eFlowNone},     {"n", eFlowNone},          {"rts", eFlowRtsCts},
                                   {"rtscts", eFlowRtsCts}, {"hard", eFlowRtsCts},     {"h", eFlowRtsCts},
                                   {"xon", eFlowXonXoff},   {"xonxoff", eFlowXonXoff}, {"soft", eFlowXonXoff},
                                   {"x", eFlowXonXoff},     {"s", eFlowXonXoff}};
    // Whole names are compared, in any case: "XON" matches, "xo" does not, and flow is then left
    // as it was.
    for (const CName& name : kNames)
        if (strcasecmp(text.c_str(), name.name) == 0)
        {
            flow = name.flow;
            return true;
        }
    return false;
}

const char* FlowName(eFlow flow)
{
    switch (flow)
    {
    case eFlowRtsCts: return "RTS/CTS";
    case eFlowXonXoff: return "XON/XOFF";
    default: return "none";
    }
}

// Only the parity counts: 7E1 gives e8E1, and mark and space give e8N1. OpenLocal sets what is
// missing through SetLineSettings once the port is open.
eParityBitStop LibraryParity(const CFraming& framing)
{
    return framing.parity == 'E' ? e8E1 : framing.parity == 'O' ? e8O1 : e8N1;
}

bool SetLineSettings(int fd, const CFraming& framing, eFlow flow, std::string& reason)
{
    // The driver's current settings are the starting point, so whatever is not changed below stays
    // as it was.
    struct termios settings = {};
    if (tcgetattr(fd, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    // The size is a field of several bits, not a flag: CS7 put over a CS8 left in place would
    // still read as CS8, so the field is cleared first.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_cflag |= sizeBits(framing.dataBits);
    if (framing.parity != 'N')
        settings.c_cflag |= PARENB;
    // Mark is PARENB, PARODD and CMSPAR together, space is PARENB and CMSPAR: the same pairs
    // parityOf takes apart again.
    if (framing.parity == 'O' || framing.parity == 'M')
        settings.c_cflag |= PARODD;
    if (framing.parity == 'M' || framing.parity == 'S')
        settings.c_cflag |= CMSPAR;
    if (framing.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (flow == eFlowRtsCts)
        settings.c_cflag |= CRTSCTS;
    // XON/XOFF by the driver: it stops sending on XOFF and goes on at XON (and at nothing
    // else), and sends XOFF itself while its input buffer is nearly full.
    // The characters are the usual ones (the library clears them all).
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (flow == eFlowXonXoff)
    {
        settings.c_iflag |= IXON | IXOFF;
        settings.c_cc[VSTART] = 0x11;
        settings.c_cc[VSTOP] = 0x13;
    }
    // TCSANOW neither waits for the output to drain nor discards input. Success means only that at
    // least one of the changes was made, which is why the settings are read back below.
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
    {
        reason = std::string("the driver refused it (") + std::strerror(errno) + ")";
        return false;
    }
    CFraming set;
    eFlow setFlow = eFlowNone;
    if (!ReadLineSettings(fd, set, setFlow))
    {
        reason = std::strerror(errno);
        return false;
    }
    if (set != framing || setFlow != flow)
        reason = "the driver kept settings of its own";
    // A match leaves reason untouched, and its emptiness is the result, so the caller has to pass
    // it in empty.
    return reason.empty();
}

bool ReadLineSettings(int fd, CFraming& framing, eFlow& flow)
{
    struct termios settings = {};
    // On failure neither output is written and errno is still tcgetattr's: CLine::SettingsNow
    // relies on the first, the callers here that put errno into words on the second.
    if (tcgetattr(fd, &settings) != 0)
        return false;
    framing =
        CFraming{dataBitsOf(settings.c_cflag), parityOf(settings.c_cflag), (settings.c_cflag & CSTOPB) != 0 ? 2u : 1u};
    flow = flowOf(settings);
    return true;
}

std::string DescribeSettings(int fd)
{
    CFraming framing;
    eFlow flow = eFlowNone;
    if (!ReadLineSettings(fd, framing, flow))
        return std::string("settings: ") + std::strerror(errno);
    const unsigned long speed = ReadSpeed(fd);
    // A speed of 0 is shown as "?", so the framing and flow control are still told: "settings: ?
    // 8N1, flow control none".
    return "settings: " + (speed > 0 ? std::to_string(speed) : std::string("?")) + " " + FramingName(framing) +
           ", flow control " + FlowName(flow);
}

} // namespace sercat
