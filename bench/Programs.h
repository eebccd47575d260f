// SPDX-License-Identifier: MIT
// The other programs the benchmark measures sercat beside: where they are, and what
// version they say they are.
#ifndef CSERIALPORT_BENCH_PROGRAMS_H
#define CSERIALPORT_BENCH_PROGRAMS_H

#include <string>

namespace bench
{

// The program's path when it is installed (on PATH, or in /usr/sbin for a daemon that a
// user's PATH leaves out), else empty.
std::string installed(const char* name);

// "picocom v3.1": the first line of what the program says of itself that names a version.
std::string versionOf(const std::string& path, const char* option);

} // namespace bench

#endif // CSERIALPORT_BENCH_PROGRAMS_H
