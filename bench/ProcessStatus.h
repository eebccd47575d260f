// SPDX-License-Identifier: MIT
// Figures the system keeps of a process and of the machine, for the measurements of
// memory.
#ifndef CSERIALPORT_BENCH_PROCESSSTATUS_H
#define CSERIALPORT_BENCH_PROCESSSTATUS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench
{

// /proc/self/status fields in KiB (or another file's of the same form: /proc/meminfo).
inline long statusKiB(const char* field, const char* file = "/proc/self/status")
{
    FILE* status = std::fopen(file, "r");
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
        {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    if (status != nullptr)
        std::fclose(status);
    return value;
}

} // namespace bench

#endif // CSERIALPORT_BENCH_PROCESSSTATUS_H
