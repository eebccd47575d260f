// SPDX-License-Identifier: MIT
// Opening the device the user named: a URL (rfc2217://, socket://) is a port on another
// machine, any other name a device of this one. Opened again the same way when it comes
// back.
#ifndef SERCAT_SESSION_OPENDEVICE_H
#define SERCAT_SESSION_OPENDEVICE_H

#include "line/Device.h"

#include <memory>
#include <string>

namespace sercat
{

// The device, its line set; nullptr with the exit status in status otherwise. A local
// device's failure is always said; a remote one's only when said is set (a server that
// is still away is looked for again and again while sercat reconnects).
std::unique_ptr<CDevice> OpenDevice(const CPortSetup& setup, int& status, bool said = true);

// --wait and --reconnect at the start: a local device is waited for until its node is
// there, a remote one until its server takes the connection. Then opened, as OpenDevice.
std::unique_ptr<CDevice> OpenWhenThere(const CPortSetup& setup, int& status);

// While the device is away: whether to try to open it now (a local device once its node
// is there), and how long to wait after a try that failed (attempts so far: 1, 2, ...).
bool WorthTrying(const std::string& name);
int RetryAfterMs(const std::string& name, unsigned int attempts);

// What the library's log lines name: the path for a local device, the URL for a remote one.
std::string LoggedPath(const std::string& name);

} // namespace sercat

#endif // SERCAT_SESSION_OPENDEVICE_H
