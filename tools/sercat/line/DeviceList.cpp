// SPDX-License-Identifier: MIT
// --list: the serial devices of this machine, as the kernel tells them in
// /sys/class/tty, with the stable names udev gives them in /dev/serial/by-id.
#include "base/Console.h"
#include "base/ExitStatus.h"
#include "line/Device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace sercat
{

namespace
{

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str()))
    {
        while (const dirent* entry = ::readdir(d))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(d);
    }
    return names;
}

// The last part of where a link points; empty when it is no link.
std::string linkName(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "";
    const std::string text(target, static_cast<std::size_t>(n));
    return text.substr(text.rfind('/') + 1);
}

// ttyS2 before ttyS10: the name's letters, then its number.
bool naturalLess(const std::string& a, const std::string& b)
{
    const std::size_t da = a.find_last_not_of("0123456789") + 1, db = b.find_last_not_of("0123456789") + 1;
    if (a.compare(0, da, b, 0, db) != 0)
        return a < b;
    return std::strtoul(a.c_str() + da, nullptr, 10) < std::strtoul(b.c_str() + db, nullptr, 10);
}

} // namespace

int ListDevices()
{
    // Another root for the two trees (a test's, a chroot's); the machine's own by default.
    const char* fromEnvironment = std::getenv("SERCAT_LIST_ROOT");
    const std::string root = fromEnvironment != nullptr ? fromEnvironment : "";
    const std::string classDir = root + "/sys/class/tty/", byIdDir = root + "/dev/serial/by-id/";

    std::multimap<std::string, std::string> byId; // device name -> by-id name
    for (const std::string& name : entries(byIdDir))
        byId.emplace(linkName(byIdDir + name), name);

    std::vector<std::string> names;
    for (const std::string& name : entries(classDir))
        if (!linkName(classDir + name + "/device").empty()) // consoles and ptys have no device behind them
            names.push_back(name);
    std::sort(names.begin(), names.end(), naturalLess);
    for (const std::string& name : names)
    {
        std::string line = "/dev/" + name;
        line.resize(std::max<std::size_t>(line.size() + 1, 16), ' ');
        // Since Linux 6.3 the serial core's own devices (bus serial-base, drivers "port"
        // and "ctrl") stand between the tty and the UART: the UART's driver is above them.
        std::string device = classDir + name + "/device";
        while (linkName(device + "/subsystem") == "serial-base")
            device += "/..";
        std::string driver = linkName(device + "/driver");
        line += driver.empty() ? "-" : driver;
        // An 8250 port slot with no UART found behind it says type 0.
        std::ifstream type(classDir + name + "/type");
        int kind = -1;
        if (type >> kind && kind == 0)
            line += " (no UART found)";
        const auto ids = byId.equal_range(name);
        for (auto id = ids.first; id != ids.second; ++id)
            line += "  /dev/serial/by-id/" + id->second;
        std::printf("%s\n", line.c_str());
    }
    if (names.empty())
        CConsole::Get().Say("no serial devices found in /sys/class/tty");
    return std::fflush(stdout) == 0 ? eExitOk : eExitFailure;
}

} // namespace sercat
