// SPDX-License-Identifier: MIT
// What a poll() result means for a wait that stands in for select(): select counts a
// hang-up or an error as ready for reading, and an error as ready for writing, so a
// dead device is still read (and found dead).
#ifndef CSERIALPORT_SERIAL_READINESS_H
#define CSERIALPORT_SERIAL_READINESS_H

#include <poll.h>

namespace cserialport
{

inline bool IsReadable(short revents)
{
    return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

inline bool IsWritable(short revents)
{
    return (revents & (POLLOUT | POLLERR)) != 0;
}

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_READINESS_H
