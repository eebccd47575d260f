// SPDX-License-Identifier: MIT
// The device sercat works on: the path rules, waiting for it, opening it with a clear
// message when that fails, its speeds, and the list of this machine's serial devices.
#ifndef SERCAT_DEVICE_H
#define SERCAT_DEVICE_H

#include "Options.h"

#include "cserialport/SerialPort.h"

#include <memory>
#include <string>

namespace sercat
{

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
std::unique_ptr<CSerialPort> OpenPort(const COptions& options, int& status);

// --list: prints the serial devices of this machine and returns the exit status.
int ListDevices();

// Sets a speed beyond the library's table on an open port: through termios where the
// kernel has a constant for it, otherwise through termios2 and BOTHER (SetOtherSpeed).
// False with a reason when the driver refuses it or sets another.
bool SetSpeed(int fd, unsigned int baud, std::string& reason);
bool SetOtherSpeed(int fd, unsigned int baud, std::string& reason);
// The output speed the driver has, in bits/s: through termios2 (ReadOtherSpeed), or
// where that is missing (qemu-user) through termios; 0 when neither can say.
unsigned long ReadSpeed(int fd);
unsigned long ReadOtherSpeed(int fd);

// Whether the speed the driver set is close enough to the one asked for; if not, the
// reason says which it set.
bool SpeedIsNear(unsigned int asked, unsigned long set, std::string& reason);

} // namespace sercat

#endif // SERCAT_DEVICE_H
