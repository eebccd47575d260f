// SPDX-License-Identifier: MIT
// The line in effect, and its one owner: speed, framing, flow control, a break held, DTR
// and RTS, the modem lines and the purge. The keys, a script's steps and the network's
// clients all change it here: a change is set on the port and read back, kept when it
// took, and what was set before is put back when it did not. What is kept opens the port
// again when the device comes back.
#ifndef SERCAT_LINE_LINE_H
#define SERCAT_LINE_LINE_H

#include "line/Device.h"
#include "line/LineSettings.h"

#include <string>

namespace sercat
{

// Told of the changes that others must follow (the output's pace and queue).
class CLineListener
{
public:
    virtual ~CLineListener() = default;
    virtual void SpeedChanged(unsigned int baud) = 0;
    // What waits to be sent was thrown away.
    virtual void SentPurged() = 0;
};

class CLine
{
public:
    explicit CLine(const CPortSetup& setup) : m_setup(setup) {}
    void SetListener(CLineListener* listener) { m_pListener = listener; }

    // The device the line is on from now on; nullptr while it is away. A device opened
    // again has no break held.
    void Attach(CDevice* device);
    bool Attached() const { return m_pDevice != nullptr; }
    // What is in effect, as a port is opened again with it.
    const CPortSetup& Setup() const { return m_setup; }
    unsigned int Baud() const { return m_setup.baud; }
    const CFraming& Framing() const { return m_setup.framing; }
    eFlow Flow() const { return m_setup.flow; }

    // False with the reason when the driver refused or set another: what was in effect
    // is set again.
    bool SetSpeed(unsigned int baud, std::string& reason);
    bool SetSettings(const CFraming& framing, eFlow flow, std::string& reason);
    // As the driver has them now: the speed (what is in effect when it cannot say),
    // the framing and flow control (the same).
    unsigned long SpeedNow() const;
    void SettingsNow(CFraming& framing, eFlow& flow) const;
    // "115200 8N1, flow control none", and the modem lines a line each.
    std::string Described() const;
    std::string LinesDescribed(const char* newline) const;

    // A real break, a DTR pulse, DTR or RTS toggled: what was done, in words.
    std::string SendBreak();
    std::string PulseDtr();
    std::string Toggle(int line);
    // DTR or RTS (TIOCM_DTR, TIOCM_RTS) set; false when the device cannot.
    bool SetModemLine(int line, bool on);
    // A break held on the line or ended. Where it cannot be held (qemu-user) one of the
    // driver's length goes out at on. Returns whether the break is on, as it is told.
    bool HoldBreak(bool on);
    bool BreakHeld() const { return m_bBreakHeld; }
    // The driver's modem bits (TIOCM_*); false where the device cannot tell (a pty).
    bool ModemBits(int& bits) const;
    // Throws away what was received, what waits to be sent, or both.
    void Purge(bool received, bool sent);

private:
    CPortSetup m_setup;
    CDevice* m_pDevice = nullptr;
    CLineListener* m_pListener = nullptr;
    bool m_bBreakHeld = false;
};

} // namespace sercat

#endif // SERCAT_LINE_LINE_H
