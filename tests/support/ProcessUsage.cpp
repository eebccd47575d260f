// SPDX-License-Identifier: MIT
#include "ProcessUsage.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>

namespace
{

int entries(const char* directory)
{
    int count = 0;
    if (DIR* listing = opendir(directory))
    {
        while (dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(listing);
    }
    return count;
}

long readResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

ProcessUsage ProcessUsage::Now()
{
    ProcessUsage usage;
    usage.descriptors = entries("/proc/self/fd") - 1; // less the one reading the listing
    usage.threads = entries("/proc/self/task");
    usage.residentKiB = readResidentKiB();
    return usage;
}

std::ostream& operator<<(std::ostream& out, const ProcessUsage& usage)
{
    return out << usage.descriptors << " descriptors, " << usage.threads << " threads, " << usage.residentKiB
               << " KiB resident";
}

bool ResidentMemoryIsMeaningful()
{
    // The sanitizers' allocators keep memory of their own. A cross build runs under
    // qemu-user, whose code cache is resident too, unless it runs on an emulated board
    // (CSERIALPORT_BOARD), on a real kernel of its own. valgrind, which preloads its own
    // allocator, keeps freed memory back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
#if defined(CSERIALPORT_TESTS_EMULATED)
    if (std::getenv("CSERIALPORT_BOARD") == nullptr)
        return false;
#endif
    const char* preload = std::getenv("LD_PRELOAD");
    return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
#endif
}
