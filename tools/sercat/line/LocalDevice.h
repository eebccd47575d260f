// SPDX-License-Identifier: MIT
// A device of this machine: the path rules, waiting for it, opening it through
// CSerialPort with a clear message when that fails, its line through the descriptor,
// and the list of this machine's serial devices.
#ifndef SERCAT_LINE_LOCALDEVICE_H
#define SERCAT_LINE_LOCALDEVICE_H

#include "line/Device.h"

#include "cserialport/SerialPort.h"

#include <memory>
#include <string>

namespace sercat
{

class CLocalDevice : public CDevice
{
public:
    explicit CLocalDevice(std::unique_ptr<CSerialPort> port) : m_port(std::move(port)) {}

    CSerialPort& Port() { return *m_port; }

    int OutputFd() const override { return m_port->m_fd; }
    int InputFd() const override { return m_port->m_fd; }
    void Write(const char* data, unsigned int size) override;
    unsigned int Read(char* data, unsigned int size, int timeoutMs) override;
    bool IsReadEmpty() override { return m_port->IsReadEmpty(); }
    bool Gone() const override { return m_port->m_bPortGone; }
    std::size_t OutputQueued() const override;
    void Flush() override { m_port->Flush(); }

    bool SetSpeed(unsigned int baud, std::string& reason) override;
    unsigned long SpeedNow() const override;
    bool SetSettings(const CFraming& framing, eFlow flow, std::string& reason) override;
    bool SettingsNow(CFraming& framing, eFlow& flow) const override;
    std::string Described() const override;
    std::string LinesDescribed(const char* newline) const override;
    std::string SendBreak() override;
    std::string PulseDtr() override;
    std::string Toggle(int line) override;
    bool SetModemLine(int line, bool on) override;
    eBreak HoldBreak(bool on) override;
    bool ModemBits(int& bits) const override;
    void Purge(bool received, bool sent) override;

private:
    std::unique_ptr<CSerialPort> m_port;
};

// The path the library opens for a device name: a path in /dev as it stands, any other
// path through /dev/.. (the library takes other names as names in /dev), a relative one
// (./ttyBOARD, lab/ttyA) from the working directory as every program takes it, and a name
// without a slash (ttyUSB0) as a node in /dev.
std::string DevicePath(const std::string& name);

// Whether the device's path is there (for --wait and --reconnect).
bool DeviceIsThere(const std::string& name);

// --wait and --reconnect at the start: says so and waits until the device is there (an
// adapter still to be plugged in).
void WaitForDevice(const std::string& name);

// Opens the port, takes its lock, sets a speed beyond the library's table and the lines
// asked for. On failure: nullptr, a message on standard error and the exit status in
// status.
std::unique_ptr<CLocalDevice> OpenLocal(const CPortSetup& setup, int& status);

// --list: prints the serial devices of this machine and returns the exit status.
int ListDevices();

} // namespace sercat

#endif // SERCAT_LINE_LOCALDEVICE_H
