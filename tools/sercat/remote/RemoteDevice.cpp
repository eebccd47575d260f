// SPDX-License-Identifier: MIT
#include "remote/RemoteDevice.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "share/ComPort.h"

#include <chrono>
#include <cstring>
#include <sys/ioctl.h>
#include <thread>

namespace sercat
{
namespace remote
{

using namespace share;

namespace
{

// A break's length and a DTR pulse's, as on a local port.
constexpr int kBreakMs = 250;
constexpr int kPulseMs = 250;

// Joined into the texts of the refusals below and handed back as the reason by SetSpeed and
// SetSettings, so it has to read well both alone and in brackets.
const char* const kRawLine = "socket:// carries the bytes alone";

// Anything but TIOCM_DTR is taken as RTS, the same choice SetModemLine and Toggle make, so a line
// is passed as one of those two, never as a mask of both.
const char* lineName(int line)
{
    return line == TIOCM_DTR ? "DTR" : "RTS";
}

} // namespace

// The steps go from address to connection to line, and each failure sets status whether or not its
// message is said.
std::unique_ptr<CRemoteDevice> CRemoteDevice::Open(const CPortSetup& setup, int& status, bool said)
{
    auto fail = [&](int exit, const std::string& text) {
        if (said)
            CConsole::Get().Say(text);
        status = exit;
        return nullptr;
    };
    CAddress address;
    std::string error;
    if (!ParseAddress(setup.device, address, error))
        return fail(eExitUsage, setup.device + ": " + error);
    std::unique_ptr<CConnection> connection = CConnection::Open(setup.device, address, error);
    if (!connection)
        return fail(eExitCannotOpen, "cannot open " + setup.device + ": " + error);
    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<CRemoteDevice> device(new CRemoteDevice(setup.device, std::move(connection)));
    device->setLine(setup);
    // Comes after setLine, which stays quiet about a connection lost on the way: the loss is then
    // reported here once, with its reason, and the half-set device is destroyed.
    if (!device->m_connection->Opened(error))
        return fail(eExitCannotOpen, "cannot open " + setup.device + ": " + error);
    status = eExitOk;
    return device;
}

// Sends the whole setup and warns where the server chose otherwise. A warning never fails the
// opening, and none is given once the connection is gone, since Open reports that itself.
void CRemoteDevice::setLine(const CPortSetup& setup)
{
    m_uBaud = setup.baud;
    m_framing = setup.framing;
    m_flow = setup.flow;
    if (raw())
        return; // the server's line is as the server has it
    std::string reason;
    if (!SetSpeed(setup.baud, reason) && !Gone())
        CConsole::Get().Say("warning: " + m_sName + ": speed " + std::to_string(setup.baud) + " asked for, " + reason);
    // Described() is read after SetSettings has stored the answers, so the warning ends with what
    // is in effect, not with what was asked.
    if (!SetSettings(setup.framing, setup.flow, reason) && !Gone())
        CConsole::Get().Say("warning: " + m_sName + ": " + FramingName(setup.framing) + " with flow control " +
                            FlowName(setup.flow) + " asked for, " + reason + "; " + Described());
    for (int line : {TIOCM_DTR, TIOCM_RTS})
    {
        // eLineKeep sends nothing for that line. A refused change leaves m_bDtr or m_bRts as it
        // was, so the warning can read the kept state from it: DTR asked off and refused is said
        // to be kept on.
        const eLineSetting setting = line == TIOCM_DTR ? setup.dtr : setup.rts;
        if (setting != eLineKeep && !SetModemLine(line, setting == eLineOn) && !Gone())
            CConsole::Get().Say(std::string("warning: cannot set ") + lineName(line) + ": the server kept it " +
                                ((line == TIOCM_DTR ? m_bDtr : m_bRts) ? "on" : "off"));
    }
}

// True means the rate asked for is taken to be in effect, also when the server gave no answer.
// Asked for 115200 and answered 57600, it stores 57600, gives "the server set 57600" and returns
// false.
bool CRemoteDevice::SetSpeed(unsigned int baud, std::string& reason)
{
    if (raw())
    {
        reason = kRawLine;
        return false;
    }
    std::string answer;
    if (!command(eComSetBaudRate, BaudRateValue(baud), "the speed", &answer))
    {
        // A false from command has two meanings, told apart here: a lost connection is a failure
        // and leaves m_uBaud alone, a silent server is not.
        if (Gone())
        {
            reason = "the connection is gone";
            return false;
        }
        m_uBaud = baud; // as asked: the server did not say
        return true;
    }
    const std::uint32_t set = BaudRateOf(answer);
    // A 0 is not taken as a rate; the speed asked for stands in for it.
    m_uBaud = set != 0 ? set : baud;
    if (m_uBaud == baud)
        return true;
    reason = "the server set " + std::to_string(m_uBaud);
    return false;
}

unsigned long CRemoteDevice::SpeedNow() const
{
    return raw() ? 0 : m_uBaud;
}

// Sends four commands, one for each setting, and starts from what was asked: an answer replaces
// its setting only when it came and is in range. The result is then compared with the request, so
// silence counts as agreement.
bool CRemoteDevice::SetSettings(const CFraming& framing, eFlow flow, std::string& reason)
{
    if (raw())
    {
        reason = kRawLine;
        return false;
    }
    CFraming set = framing;
    eFlow setFlow = flow;
    std::string answer;
    if (command(eComSetDataSize, std::string(1, static_cast<char>(framing.dataBits)), "the data size", &answer) &&
        ByteOf(answer) >= 5 && ByteOf(answer) <= 8)
        set.dataBits = ByteOf(answer);
    // The code sent is the letter's place in kComParityLetters counted from 1, and the answer is
    // turned back by taking 1 off. An answer of 0 fails the range check and so never indexes
    // before the first letter.
    const auto parity = static_cast<char>(std::strchr(kComParityLetters, framing.parity) - kComParityLetters + 1);
    if (command(eComSetParity, std::string(1, parity), "the parity", &answer) && ByteOf(answer) >= 1 &&
        ByteOf(answer) <= 5)
        set.parity = kComParityLetters[ByteOf(answer) - 1];
    if (command(eComSetStopSize, std::string(1, static_cast<char>(framing.stopBits)), "the stop size", &answer) &&
        (ByteOf(answer) == 1 || ByteOf(answer) == 2))
        set.stopBits = ByteOf(answer);
    const std::uint8_t flowCode = flow == eFlowRtsCts    ? eControlFlowRtsCts
                                  : flow == eFlowXonXoff ? eControlFlowXonXoff
                                                         : eControlFlowNone;
    // An answer that is none of the three codes leaves the flow control as asked.
    if (command(eComSetControl, std::string(1, static_cast<char>(flowCode)), "the flow control", &answer))
        setFlow = ByteOf(answer) == eControlFlowRtsCts    ? eFlowRtsCts
                  : ByteOf(answer) == eControlFlowXonXoff ? eFlowXonXoff
                  : ByteOf(answer) == eControlFlowNone    ? eFlowNone
                                                          : flow;
    // Checked before anything is stored: with the connection gone the fields keep their earlier
    // values, even if some of the commands were answered.
    if (Gone())
    {
        reason = "the connection is gone";
        return false;
    }
    m_framing = set;
    m_flow = setFlow;
    if (set == framing && setFlow == flow)
        return true;
    reason = "the server kept settings of its own";
    return false;
}

bool CRemoteDevice::SettingsNow(CFraming& framing, eFlow& flow) const
{
    if (raw())
        return false;
    framing = m_framing;
    flow = m_flow;
    return true;
}

std::string CRemoteDevice::Described() const
{
    if (raw())
        return std::string("settings: the server's own (") + kRawLine + ")";
    return "settings: " + std::to_string(m_uBaud) + " " + FramingName(m_framing) + ", flow control " + FlowName(m_flow);
}

std::string CRemoteDevice::LinesDescribed(const char* newline) const
{
    std::uint8_t state = 0;
    const bool known = !raw() && m_connection->ModemState(state);
    auto modem = [&](const char* name, std::uint8_t bit) {
        return std::string(name) + ": " + (!known ? "not available" : (state & bit) != 0 ? "on" : "off") + newline;
    };
    auto ours = [&](const char* name, bool on) {
        return std::string(name) + ": " + (raw() ? "not available" : on ? "on" : "off") + newline;
    };
    return modem("CTS", eModemCts) + modem("DSR", eModemDsr) + modem("DCD", eModemCd) + modem("RI", eModemRi) +
           ours("DTR", m_bDtr) + ours("RTS", m_bRts);
}

// True when the server echoes the value it was sent; any other value in the answer is a refusal.
bool CRemoteDevice::control(std::uint8_t value, const char* what)
{
    std::string answer;
    if (!command(eComSetControl, std::string(1, static_cast<char>(value)), what, &answer))
        return !Gone(); // unanswered: taken as done
    return ByteOf(answer) == value;
}

std::string CRemoteDevice::SendBreak()
{
    if (raw())
        return std::string("break: not sent (") + kRawLine + ")";
    if (!control(eControlBreakOn, "the break"))
        return "break: not sent (the server refused it)";
    // The wait begins once break-on was answered or its time ran out, and it blocks the calling
    // thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(kBreakMs));
    control(eControlBreakOff, "the break");
    return "break sent";
}

bool CRemoteDevice::SetModemLine(int line, bool on)
{
    if (raw())
        return false;
    const bool dtr = line == TIOCM_DTR;
    const std::uint8_t value = dtr ? (on ? eControlDtrOn : eControlDtrOff) : (on ? eControlRtsOn : eControlRtsOff);
    const bool set = control(value, lineName(line));
    // Stored only on success, because Toggle, ModemBits and the warnings take these fields as the
    // line's present state.
    if (set)
        (dtr ? m_bDtr : m_bRts) = on;
    return set;
}

std::string CRemoteDevice::Toggle(int line)
{
    if (raw())
        return std::string(lineName(line)) + ": not available (" + kRawLine + ")";
    // Works from the remembered state, not from a query. Both lines start as on, so the first
    // toggle of an untouched line lowers it.
    const bool on = !(line == TIOCM_DTR ? m_bDtr : m_bRts);
    if (!SetModemLine(line, on))
        return std::string(lineName(line)) + ": not available (the server refused it)";
    return std::string(lineName(line)) + (on ? " on" : " off");
}

std::string CRemoteDevice::PulseDtr()
{
    if (raw())
        return std::string("DTR: not available (") + kRawLine + ")";
    if (!SetModemLine(TIOCM_DTR, false))
        return "DTR: not available (the server refused it)";
    std::this_thread::sleep_for(std::chrono::milliseconds(kPulseMs));
    // If raising fails, m_bDtr stays false, so a later Toggle asks for DTR on again.
    if (!SetModemLine(TIOCM_DTR, true))
        return "DTR: left off (the server refused to raise it)";
    return "DTR pulsed: off for 250 ms";
}

CDevice::eBreak CRemoteDevice::HoldBreak(bool on)
{
    if (raw() || !control(on ? eControlBreakOn : eControlBreakOff, "the break"))
        return eBreakRefused;
    return eBreakDone;
}

bool CRemoteDevice::ModemBits(int& bits) const
{
    bits = 0;
    if (raw())
        return false;
    std::uint8_t state = 0;
    m_connection->ModemState(state);
    // The inputs are translated bit by bit from the server's notification; DTR and RTS are not
    // part of it and come from this side's own record.
    bits = ((state & eModemCts) != 0 ? TIOCM_CTS : 0) | ((state & eModemDsr) != 0 ? TIOCM_DSR : 0) |
           ((state & eModemCd) != 0 ? TIOCM_CAR : 0) | ((state & eModemRi) != 0 ? TIOCM_RI : 0) |
           (m_bDtr ? TIOCM_DTR : 0) | (m_bRts ? TIOCM_RTS : 0);
    return true;
}

void CRemoteDevice::Purge(bool received, bool sent)
{
    // Without this, neither flag set would fall through to ePurgeSent below.
    if (!received && !sent)
        return;
    if (!raw())
        command(eComPurgeData,
                std::string(1, static_cast<char>(received && sent ? ePurgeBoth
                                                 : received       ? ePurgeReceived
                                                                  : ePurgeSent)),
                "the purge", nullptr);
    // The local buffers are emptied after the server's, so what arrived while the answer was
    // awaited is thrown away too.
    if (received)
        m_connection->DropReceived();
    if (sent)
        m_connection->DropSent();
}

} // namespace remote
} // namespace sercat
