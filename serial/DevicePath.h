// SPDX-License-Identifier: MIT
// Where a port's name leads: a name that already lies under /dev/ is used as it stands,
// anything else is taken as a node in /dev. The library opens that path; sercat asks the
// same rule before it hands a name over.
#ifndef CSERIALPORT_SERIAL_DEVICEPATH_H
#define CSERIALPORT_SERIAL_DEVICEPATH_H

#include <string>

namespace cserialport
{

constexpr char kDevPrefix[] = "/dev/";
constexpr std::string::size_type kDevPrefixLength = sizeof kDevPrefix - 1;

// Whether the name is a path below /dev/ (more than "/dev/" itself).
inline bool IsUnderDev(const std::string& name)
{
    return name.size() > kDevPrefixLength && name.compare(0, kDevPrefixLength, kDevPrefix) == 0;
}

inline std::string DevicePath(const std::string& name)
{
    return IsUnderDev(name) ? name : kDevPrefix + name;
}

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_DEVICEPATH_H
