// SPDX-License-Identifier: MIT
// What the process holds right now: open descriptors, threads and resident memory.
#ifndef CSERIALPORT_TESTS_PROCESSUSAGE_H
#define CSERIALPORT_TESTS_PROCESSUSAGE_H

#include <ostream>

struct ProcessUsage
{
    int descriptors;
    int threads;
    long residentKiB;

    static ProcessUsage Now();
};

std::ostream& operator<<(std::ostream& out, const ProcessUsage& usage);

// Sanitizers, valgrind and qemu-user keep memory of their own; resident-memory bounds are
// only meaningful without them (the emulated boards, on their own kernel, count).
bool ResidentMemoryIsMeaningful();

#endif // CSERIALPORT_TESTS_PROCESSUSAGE_H
