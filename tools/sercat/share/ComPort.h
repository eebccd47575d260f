// SPDX-License-Identifier: MIT
// RFC 2217's COM-PORT-OPTION: a client's command (the value of its subnegotiation) acted
// on through a CComPortTarget (the port), and the acknowledgement every command gets:
// its code + 100 and the value actually in effect, a value of 0 being a query. No I/O.
#ifndef SERCAT_SHARE_COMPORT_H
#define SERCAT_SHARE_COMPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sercat
{
namespace share
{

enum eComPortCommand
{
    eComSignature = 0,
    eComSetBaudRate = 1,
    eComSetDataSize = 2,
    eComSetParity = 3,
    eComSetStopSize = 4,
    eComSetControl = 5,
    eComNotifyLineState = 6,
    eComNotifyModemState = 7,
    eComFlowControlSuspend = 8,
    eComFlowControlResume = 9,
    eComSetLineStateMask = 10,
    eComSetModemStateMask = 11,
    eComPurgeData = 12,
    eComServerOffset = 100 // the server's answer to a command: its code + 100
};

// SET-CONTROL's values: a setting of one group, or the group's query.
enum eComControl
{
    eControlFlowQuery = 0,
    eControlFlowNone = 1,
    eControlFlowXonXoff = 2,
    eControlFlowRtsCts = 3,
    eControlBreakQuery = 4,
    eControlBreakOn = 5,
    eControlBreakOff = 6,
    eControlDtrQuery = 7,
    eControlDtrOn = 8,
    eControlDtrOff = 9,
    eControlRtsQuery = 10,
    eControlRtsOn = 11,
    eControlRtsOff = 12,
    eControlInboundQuery = 13, // inbound flow control: 14 none, 15 XON/XOFF, 16 RTS/CTS
    eControlInboundNone = 14,
    eControlInboundLast = 16
};

// SET-PARITY's values, 1 to 5 in the order of these letters.
constexpr char kComParityLetters[] = "NOEMS";

// PURGE-DATA's values.
enum eComPurge
{
    ePurgeReceived = 1,
    ePurgeSent = 2,
    ePurgeBoth = 3
};

// NOTIFY-MODEMSTATE's bits (the deltas below them).
enum eComModemBit
{
    eModemCd = 0x80,
    eModemRi = 0x40,
    eModemDsr = 0x20,
    eModemCts = 0x10
};

// A command's values as they go on the wire: SET-BAUDRATE's four bytes, most significant
// first (a value of another length is 0), and the one byte of the others (empty is 0).
inline std::string BaudRateValue(std::uint32_t bitsPerSecond)
{
    return {static_cast<char>(bitsPerSecond >> 24), static_cast<char>(bitsPerSecond >> 16),
            static_cast<char>(bitsPerSecond >> 8), static_cast<char>(bitsPerSecond)};
}
inline std::uint32_t BaudRateOf(const std::string& value)
{
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < 4 && i < value.size(); ++i)
        result = result << 8 | static_cast<unsigned char>(value[i]);
    return value.size() == 4 ? result : 0;
}
inline std::uint8_t ByteOf(const std::string& value)
{
    return value.empty() ? 0 : static_cast<std::uint8_t>(value[0]);
}

// The query of the group a SET-CONTROL value belongs to.
inline std::uint8_t ControlQuery(std::uint8_t control)
{
    return control <= eControlFlowRtsCts ? eControlFlowQuery
           : control <= eControlBreakOff ? eControlBreakQuery
           : control <= eControlDtrOff   ? eControlDtrQuery
           : control <= eControlRtsOff   ? eControlRtsQuery
                                         : eControlInboundQuery;
}

// RFC 2217's codes, as the target takes and gives them.
//   parity: 1 none, 2 odd, 3 even, 4 mark, 5 space; stop size: 1 one, 2 two, 3 one and a half;
//   control: 1 no flow control, 2 XON/XOFF, 3 RTS/CTS, 5 break on, 6 break off, 8 DTR on,
//   9 DTR off, 11 RTS on, 12 RTS off (0, 4, 7, 10 query them);
//   purge: 1 the receive buffer, 2 the transmit buffer, 3 both;
//   modem state: bit 7 CD, 6 RI, 5 DSR, 4 CTS (the deltas below them).
class CComPortTarget
{
public:
    virtual ~CComPortTarget() = default;
    // Each sets what it is given (0: nothing) and returns what is in effect then.
    virtual std::uint32_t BaudRate(std::uint32_t bitsPerSecond) = 0;
    virtual std::uint8_t DataSize(std::uint8_t bits) = 0;
    virtual std::uint8_t Parity(std::uint8_t parity) = 0;
    virtual std::uint8_t StopSize(std::uint8_t stopSize) = 0;
    // A control value or a query: returns the value in effect for its group (flow
    // control, break, DTR, RTS).
    virtual std::uint8_t Control(std::uint8_t control) = 0;
    virtual void Purge(std::uint8_t which) = 0;
    virtual std::uint8_t ModemState() = 0;
};

// What one client asked for that concerns only it.
struct CComPortClient
{
    bool suspended = false;        // FLOWCONTROL-SUSPEND: nothing more goes to it until RESUME
    std::uint8_t modemMask = 0xff; // SET-MODEMSTATE-MASK: the bits its notifications carry
    std::uint8_t lineMask = 0;     // SET-LINESTATE-MASK
};

// Acts on one command. reply gets the answer's value (code + 100 and its value; empty for
// none), to be sent in a subnegotiation. False for a value that no command has (empty,
// or of the wrong length): the answer is none, and the client may be told nothing more.
bool ComPortCommand(const std::string& value, CComPortTarget& target, CComPortClient& client, std::string& reply);

// NOTIFY-MODEMSTATE's value for a state, through the client's mask.
std::string ModemStateNotice(std::uint8_t state, const CComPortClient& client);

} // namespace share
} // namespace sercat

#endif // SERCAT_SHARE_COMPORT_H
