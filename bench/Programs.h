// SPDX-License-Identifier: MIT
// The other programs the benchmark measures sercat beside: where they are, and what
// version they say they are.
#ifndef CSERIALPORT_BENCH_PROGRAMS_H
#define CSERIALPORT_BENCH_PROGRAMS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench
{

// The program's path when it is installed (on PATH, or in /usr/sbin for a daemon that a
// user's PATH leaves out), else empty.
std::string installed(const char* name);

// What a program writes to standard output (and to standard error where errorsToo),
// started with `args` after its path and with `setting` ("NAME=VALUE", or null) added
// to its environment; `succeeded` is whether it exited with 0.
struct ProgramOutput
{
    std::string text;
    bool succeeded;
};
ProgramOutput outputOf(const std::string& path, const std::vector<std::string>& args, bool errorsToo,
                       const char* setting = nullptr);

// "picocom v3.1": the first line of what the program says of itself that names a version.
std::string versionOf(const std::string& path, const char* option);

// In a forked child: runs the program (argv[0], looked up on PATH), or ends the child.
[[noreturn]] void execute(const std::vector<std::string>& argv);

// SIGTERM, and waits for it to end.
void stopChild(pid_t child);

} // namespace bench

#endif // CSERIALPORT_BENCH_PROGRAMS_H
