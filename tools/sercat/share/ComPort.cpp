// SPDX-License-Identifier: MIT
#include "share/ComPort.h"

namespace sercat
{
namespace share
{

namespace
{

// The sum still fits in one byte: SET-BAUDRATE's 1 goes back as 101, with the value's bytes right
// after it.
std::string answer(std::uint8_t code, const std::string& value)
{
    return std::string(1, static_cast<char>(code + eComServerOffset)) + value;
}

std::string byte(std::uint8_t value)
{
    return std::string(1, static_cast<char>(value));
}

} // namespace

bool ComPortCommand(const std::string& value, CComPortTarget& target, CComPortClient& client, std::string& reply)
{
    // The two FLOWCONTROL commands can return true with this still empty, so true alone does not
    // mean there is an answer to send.
    reply.clear();
    if (value.empty())
        return false;
    const std::uint8_t code = static_cast<std::uint8_t>(value[0]);
    const std::string rest = value.substr(1);
    switch (code)
    {
    case eComSignature: reply = answer(code, "sercat"); return true;
    case eComSetBaudRate:
    {
        // Checked before decoding, since BaudRateOf turns any other length into 0, which the
        // target takes as a query. The bytes 00 01 C2 00 give 115200.
        if (rest.size() != 4)
            return false;
        reply = answer(code, BaudRateValue(target.BaudRate(BaudRateOf(rest))));
        return true;
    }
    case eComSetDataSize:
    case eComSetParity:
    case eComSetStopSize:
    case eComSetControl:
    case eComSetLineStateMask:
    case eComSetModemStateMask:
    // These seven all carry one byte, so they leave the switch for the shared length check and
    // answer below.
    case eComPurgeData: break;
    case eComNotifyModemState: // a client's poll: the state as it is now
        reply = answer(code, byte(target.ModemState() & client.modemMask));
        return rest.empty() || rest.size() == 1;
    case eComNotifyLineState: reply = answer(code, byte(0)); return rest.empty() || rest.size() == 1;
    case eComFlowControlSuspend:
    case eComFlowControlResume: client.suspended = code == eComFlowControlSuspend; return rest.empty();
    default: return false;
    }
    if (rest.size() != 1)
        return false;
    const std::uint8_t asked = ByteOf(rest);
    // The masks and the purge are answered with the byte they came with; the four settings replace
    // it with what the target returns.
    std::uint8_t set = asked;
    switch (code)
    {
    case eComSetDataSize: set = target.DataSize(asked); break;
    case eComSetParity: set = target.Parity(asked); break;
    case eComSetStopSize: set = target.StopSize(asked); break;
    case eComSetControl: set = target.Control(asked); break;
    case eComSetLineStateMask: client.lineMask = asked; break;
    case eComSetModemStateMask: client.modemMask = asked; break;
    default: // PURGE-DATA
        if (asked < 1 || asked > 3)
            return false;
        target.Purge(asked);
        break;
    }
    reply = answer(code, byte(set));
    return true;
}

std::string ModemStateNotice(std::uint8_t state, const CComPortClient& client)
{
    // With a mask of 0x80, a state of 0x90 goes out as the bytes 107 and 0x80.
    return answer(eComNotifyModemState, byte(state & client.modemMask));
}

} // namespace share
} // namespace sercat
