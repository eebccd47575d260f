// SPDX-License-Identifier: MIT
// Opening a pseudo-terminal pair, for sercat's --loopback, the tests and the benchmark:
// the slave is a real tty that the library opens, the master plays the device.
#ifndef CSERIALPORT_COMMON_PTY_H
#define CSERIALPORT_COMMON_PTY_H

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace common
{

// The master's descriptor, close-on-exec (a child process must not keep the device
// alive), with the slave's path in slave; -1 with errno set when there is none.
inline int OpenPtyMaster(std::string& slave)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (master < 0)
        return -1;
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0)
    {
        ::close(master);
        return -1;
    }
    slave = name;
    return master;
}

} // namespace common

#endif // CSERIALPORT_COMMON_PTY_H
