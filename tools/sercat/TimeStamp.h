// SPDX-License-Identifier: MIT
// The local time at the start of a line, for --timestamp.
#ifndef SERCAT_TIMESTAMP_H
#define SERCAT_TIMESTAMP_H

#include <string>

namespace sercat
{

// "HH:MM:SS.mmm", the local time now.
std::string LocalTimeStamp();

} // namespace sercat

#endif // SERCAT_TIMESTAMP_H
