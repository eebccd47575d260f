// SPDX-License-Identifier: MIT
// The device sercat works on: the path rules, waiting for it, opening it with a clear
// message when that fails, and the list of this machine's serial devices.
#ifndef SERCAT_DEVICE_H
#define SERCAT_DEVICE_H

#include "line/LineSettings.h"

#include "cserialport/SerialPort.h"

#include <memory>
#include <string>

namespace sercat
{

// A modem line to set at the start: left alone, on or off.
enum eLineSetting
{
    eLineKeep,
    eLineOn,
    eLineOff
};

// What a port is opened with, and opened again with when it comes back: the line as it
// is in effect then.
struct CPortSetup
{
    std::string device; // as the user typed it: the messages name it so
    unsigned int baud = 115200;
    CFraming framing;
    eFlow flow = eFlowNone;
    eLineSetting dtr = eLineKeep;
    eLineSetting rts = eLineKeep;
    bool lock = true; // an exclusive flock on the device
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
std::unique_ptr<CSerialPort> OpenPort(const CPortSetup& setup, int& status);

// --list: prints the serial devices of this machine and returns the exit status.
int ListDevices();

} // namespace sercat

#endif // SERCAT_DEVICE_H
