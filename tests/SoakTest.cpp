// SPDX-License-Identifier: MIT
// Thousands of ports opened and destroyed, healthy and dying, on several threads at
// once: afterwards the process holds no more descriptors, threads or memory than before.
#include "support/PortTest.h"
#include "support/ProcessUsage.h"

#include <thread>

namespace
{

constexpr int kHealthyPorts = 2000;
constexpr int kDyingPorts = 200;
constexpr long kResidentMarginKiB = 512;

// Opens a port on a fresh pty, moves a byte each way, destroys it.
void cycleHealthy()
{
    Pty pty;
    CSerialPort port(pty.SlavePath(), 115200, e8N1, false);
    ASSERT_TRUE(port.m_bOpen);
    pty.Send("p");
    char byte = 0;
    ASSERT_EQ(port.Read(&byte, 1, 5000), 1u);
    port.Write(&byte, 1);
    ASSERT_EQ(pty.Receive(1, std::chrono::seconds(5)), "p");
}

// The device dies before the port is destroyed; every other port waits until it has
// been declared gone, so that both the running and the ended receive thread are reclaimed.
void cycleDying(bool waitForDeath)
{
    Pty pty;
    CSerialPort port(pty.SlavePath(), 9600, e8E1, false);
    ASSERT_TRUE(port.m_bOpen);
    pty.CloseMaster();
    if (waitForDeath)
    {
        ASSERT_TRUE(PortTest::WaitUntil([&] { return !port.m_pPrivate->m_bRunning.load(); }, 60));
    }
}

void onThreads(int threads, int perThread, const std::function<void(int)>& work)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread && !::testing::Test::HasFatalFailure(); ++i)
                work(t * perThread + i);
        });
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace

using SoakTest = PortTest;

TEST_F(SoakTest, cycled_ports_leave_no_descriptor_thread_or_memory_behind)
{
    Log().Keep(false);
    auto round = [] {
        onThreads(8, kHealthyPorts / 8, [](int) { cycleHealthy(); });
        onThreads(50, kDyingPorts / 50, [](int i) { cycleDying(i % 2 == 0); });
    };
    // A first round warms up what the process keeps for reuse (the allocator's
    // per-thread arenas, cached thread stacks); the second must add nothing. A thread
    // made first lets a runtime start the helper thread it starts with the first one
    // (ThreadSanitizer does), so that the initial count holds it too.
    std::thread([] {}).join();
    const ProcessUsage initial = ProcessUsage::Now();
    round();
    fake::Reset(); // the interposer's records of round 1: the same room serves round 2
    // Under qemu-user an ended thread's task lingers for a while after its join: wait
    // for the count to come back, here and after round 2, before reading it.
    auto settled = [&](const ProcessUsage& reference) {
        ProcessUsage usage = ProcessUsage::Now();
        WaitUntil(
            [&] {
                usage = ProcessUsage::Now();
                return usage.threads <= reference.threads;
            },
            10);
        return usage;
    };
    const ProcessUsage before = settled(initial);
    const auto start = Clock::now();
    round();
    const double seconds = secondsSince(start);
    Log().Keep(true);

    const ProcessUsage after = settled(before);
    std::cout << "[ figures  ] " << kHealthyPorts << " healthy and " << kDyingPorts << " dying ports in " << seconds
              << " s a round\n[ initial  ] " << initial << "\n[ round 1  ] " << before << "\n[ round 2  ] " << after
              << std::endl;
    EXPECT_EQ(before.descriptors, initial.descriptors);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_LE(before.threads, initial.threads);
    EXPECT_LE(after.threads, before.threads);
    if (ResidentMemoryIsMeaningful())
    {
        EXPECT_LE(after.residentKiB, before.residentKiB + kResidentMarginKiB);
    }
}
