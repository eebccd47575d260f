// SPDX-License-Identifier: MIT
#include "session/OpenDevice.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "line/LocalDevice.h"
#include "remote/Address.h"
#include "remote/RemoteDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sercat
{

namespace
{

// A local device that is there and cannot be opened yet (its node comes before its
// driver is done) is tried again this often; a server that is away, after a wait that
// doubles from the first to the last.
constexpr int kLocalRetryMs = 400;
constexpr int kFirstRemoteRetryMs = 250;
constexpr int kLastRemoteRetryMs = 4000;

} // namespace

std::unique_ptr<CDevice> OpenDevice(const CPortSetup& setup, int& status, bool said)
{
    if (remote::IsUrl(setup.device))
        return remote::CRemoteDevice::Open(setup, status, said);
    return OpenLocal(setup, status);
}

std::unique_ptr<CDevice> OpenWhenThere(const CPortSetup& setup, int& status)
{
    if (!remote::IsUrl(setup.device))
    {
        WaitForDevice(setup.device);
        return OpenLocal(setup, status);
    }
    std::unique_ptr<CDevice> device = OpenDevice(setup, status, false);
    if (!device && status == eExitUsage)
        return OpenDevice(setup, status); // a malformed URL: said, and never there
    for (unsigned int attempts = 1; !device; ++attempts)
    {
        if (attempts == 1)
            CConsole::Get().Note("waiting for " + setup.device);
        std::this_thread::sleep_for(std::chrono::milliseconds(RetryAfterMs(setup.device, attempts)));
        device = OpenDevice(setup, status, false);
    }
    return device;
}

bool WorthTrying(const std::string& name)
{
    return remote::IsUrl(name) || DeviceIsThere(name);
}

int RetryAfterMs(const std::string& name, unsigned int attempts)
{
    if (!remote::IsUrl(name))
        return kLocalRetryMs;
    const unsigned int doublings = std::min(attempts - 1, 4u);
    return std::min(kLastRemoteRetryMs, kFirstRemoteRetryMs << doublings);
}

std::string LoggedPath(const std::string& name)
{
    return remote::IsUrl(name) ? name : DevicePath(name);
}

} // namespace sercat
