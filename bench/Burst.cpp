// SPDX-License-Identifier: MIT
// 8 and 8b: the buffer lock while Read empties a burst and gives its memory back, in a
// process holding a large heap, with an arena per thread and with one for all.
#include "Figures.h"
#include "Measurements.h"
#include "ProcessStatus.h"
#include "Programs.h"

#include "common/Clock.h"
#include "common/Pty.h"
#include "cserialport/SerialPort.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using common::Clock;
using common::Pty;
using common::secondsSince;

namespace bench
{

namespace
{

// A heap of about `mebibytes` held in 8 KiB blocks, every other one freed again, as a
// long-running program's heap is: trimming it has a page to give back in each hole.
// Empty when the memory cannot be had.
std::vector<std::unique_ptr<char[]>> fragmentedHeap(long mebibytes)
{
    constexpr std::size_t kBlock = 8192;
    std::vector<std::unique_ptr<char[]>> blocks;
    try
    {
        const std::size_t count = static_cast<std::size_t>(mebibytes) * (1u << 20) / kBlock;
        blocks.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
        {
            blocks.emplace_back(new char[kBlock]);
            std::memset(blocks.back().get(), 1, kBlock);
        }
        for (std::size_t i = 0; i < count; i += 2)
            blocks[i].reset();
    }
    catch (const std::bad_alloc&)
    {
        blocks.clear();
    }
    return blocks;
}

} // namespace

namespace
{

// The longest IsReadEmpty of another thread, over five rounds, while Read empties a
// 4 MiB burst and input streams in (1,000 bytes every 5 ms, so that the receive thread
// allocates meanwhile), in a process holding a fragmented heap of heapMiB. The longest,
// not the median: a trim costs most the first time, when the heap's holes still hold
// their pages. Negative when the memory is not there (a board or a small machine).
double longestAfterBurst(long heapMiB)
{
    const long available = statusKiB("MemAvailable", "/proc/meminfo");
    if (available >= 0 && available < heapMiB * 2 * 1024)
        return -1;
    auto heap = fragmentedHeap(heapMiB);
    if (heap.empty())
        return -1;
    constexpr std::size_t kBurst = 4u << 20;
    std::vector<double> longest;
    for (int round = 0; round < 5; ++round)
    {
        Pty pty;
        CSerialPort port(pty.SlavePath(), 115200, e8N1, false);
        pty.Send(std::string(kBurst, 'b'));
        const auto arriving = Clock::now();
        while (port.IsReadEmpty() && secondsSince(arriving) < 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the rest of the burst
        std::atomic<bool> reading{true};
        double worst = 0;
        std::thread asker([&] {
            while (reading)
            {
                const auto asked = Clock::now();
                port.IsReadEmpty();
                worst = std::max(worst, secondsSince(asked) * 1e3);
            }
        });
        std::thread streamer([&] {
            const std::string piece(1000, 's');
            while (reading)
            {
                pty.Send(piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::vector<char> chunk(2 * kBurst);
        std::size_t got = 0;
        while (got < kBurst)
        {
            const unsigned int n = port.Read(chunk.data(), static_cast<unsigned int>(chunk.size()), 1000);
            if (n == 0)
                break;
            got += n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // what follows the emptying
        reading = false;
        asker.join();
        streamer.join();
        longest.push_back(worst);
    }
    return *std::max_element(longest.begin(), longest.end());
}

} // namespace

// 8: the buffer lock while Read empties a 4 MiB burst (and gives its memory back), seen
// from another thread's IsReadEmpty, in a process holding a large heap.
void readAfterBurst(long heapMiB)
{
    const double longest = longestAfterBurst(heapMiB);
    if (longest < 0)
        return;
    add({"longest IsReadEmpty while Read empties a 4 MiB burst, " + std::to_string(heapMiB) + " MiB heap", "ms",
         longest, "one receive cycle", 10,
         "the longest of 5 rounds, input streaming in; the heap half freed in 8 KiB holes; target: a cycle and a "
         "wake-up",
         15});
}

// 8b: the same in a process whose threads share one malloc arena, as glibc makes it with
// more threads than its limit (2 per core on 32-bit: 4 threads on a 2-core board). The
// tunable must be there when the process starts, so the figure comes from a copy of this
// program started with it (reportBurstInOneArena).
void readAfterBurstInOneArena(long heapMiB)
{
    const ProgramOutput answer = outputOf("/proc/self/exe", {"--burst-in-one-arena", std::to_string(heapMiB)}, false,
                                          "GLIBC_TUNABLES=glibc.malloc.arena_max=1");
    const double longest = std::strtod(answer.text.c_str(), nullptr);
    if (!answer.succeeded || longest < 0)
        return;
    add({"longest IsReadEmpty while Read empties a 4 MiB burst, " + std::to_string(heapMiB) +
             " MiB heap, one malloc arena",
         "ms", longest, "one receive cycle", 10,
         "as above with glibc.malloc.arena_max=1: a trim of the heap would hold the arena the receive thread "
         "allocates from; target: a cycle and a wake-up",
         15});
}

int reportBurstInOneArena(long heapMiB)
{
    std::printf("%.3f\n", longestAfterBurst(heapMiB));
    return 0;
}

} // namespace bench
