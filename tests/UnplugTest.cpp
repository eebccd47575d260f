// SPDX-License-Identifier: MIT
// The device goes away (the pty's master closes) while operations are running: each
// returns within its bounds, the port is declared gone, and what came before is kept.
#include "support/PortTest.h"

#include <atomic>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

using UnplugTest = PortTest;

TEST_F(UnplugTest, a_write_waiting_on_a_full_queue_ends_at_the_unplug)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    pty.Send("before");
    ASSERT_TRUE(WaitBuffered(*port, 6));

    std::string sent(1 << 20, 'u'); // far more than the pty's output queue holds
    std::thread writer([&] { port->Write(&sent[0], static_cast<unsigned int>(sent.size())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto unplug = Clock::now();
    pty.CloseMaster();
    writer.join();
    const double afterUnplug = secondsSince(unplug);

    EXPECT_LT(afterUnplug, 1.0) << "the write went on after the device had gone";
    ASSERT_TRUE(WaitUntil([&] { return port->m_bPortGone.load(); }, kDeathUpperBound));
    char buffer[16];
    EXPECT_EQ(port->Read(buffer, 16, 100), 6u);
    EXPECT_EQ(std::string(buffer, 6), "before");
    EXPECT_THROW(port->Read(buffer, 1, 100), std::string);
}

namespace
{
double threadCpuSeconds()
{
    struct timespec used = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}
} // namespace

TEST_F(UnplugTest, a_write_on_a_dead_device_returns_at_once_and_later_ones_take_no_lock)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    pty.CloseMaster();
    char data[64] = {};

    const auto start = Clock::now();
    const double cpuBefore = threadCpuSeconds();
    port->Write(data, sizeof data);
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double elapsed = secondsSince(start);
    EXPECT_LT(elapsed, 1.0) << "it spent its window on a device that cannot take output";
    EXPECT_LT(cpu, 0.1) << "seconds of CPU for one write on a dead device";

    // With the port lock held elsewhere, a later Write still returns.
    pthread_mutex_lock(&port->m_pPrivate->m_portMutex);
    auto later = std::async(std::launch::async, [&] { port->Write(data, sizeof data); });
    const bool returned = later.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    pthread_mutex_unlock(&port->m_pPrivate->m_portMutex);
    later.wait();
    EXPECT_TRUE(returned) << "a Write on a dead device waited for the port lock";
}

TEST_F(UnplugTest, the_death_is_declared_while_another_thread_writes_back_to_back)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    std::atomic<bool> finish{false};
    std::atomic<long> writes{0};
    std::thread writer([&] {
        char data[16] = {};
        while (!finish)
        {
            port->Write(data, sizeof data);
            ++writes;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.CloseMaster();
    const bool gone = WaitUntil([&] { return port->m_bPortGone.load(); }, kDeathUpperBound);
    finish = true;
    writer.join();
    ASSERT_TRUE(gone) << "not declared gone after " << writes << " writes";
    char buffer[4];
    EXPECT_THROW(port->Read(buffer, 1, 0), std::string);
}

// Tells its threads to finish and joins them, however the test ends.
class Threads
{
public:
    explicit Threads(std::atomic<bool>& finish) : m_finish(finish) {}
    ~Threads()
    {
        m_finish = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    template <typename Body>
    void Start(Body body)
    {
        m_threads.emplace_back(body);
    }

private:
    std::atomic<bool>& m_finish;
    std::vector<std::thread> m_threads;
};

TEST_F(UnplugTest, every_operation_running_at_the_unplug_returns_and_the_bytes_before_it_arrive)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const std::string before = AllBytes(40);

    // Each user keeps calling until the unplug, then makes one more call on the dead
    // device. (A Write holds the device for its whole window, so a caller that never
    // stops writing to a dead port keeps the receive thread from finding it dead.)
    std::atomic<bool> unplugged{false};
    std::string received;
    std::atomic<std::size_t> receivedCount{0};
    bool readerSawGone = false;
    std::atomic<int> finished{0};
    {
        Threads users(unplugged);
        users.Start([&] {
            char buffer[512];
            try
            {
                for (;;)
                {
                    const unsigned int n = port->Read(buffer, sizeof buffer, 20);
                    received.append(buffer, n);
                    receivedCount += n;
                }
            }
            catch (const std::string& error)
            {
                readerSawGone = error == "port gone";
            }
            ++finished;
        });
        users.Start([&] {
            bool last = false;
            do
            {
                last = unplugged;
                port->IsReadEmpty();
                port->IsBusy();
                port->IsRngSet();
                port->SendBreak(0);
                port->Drain();
            } while (!last);
            ++finished;
        });
        pty.Send(before);
        ASSERT_TRUE(WaitUntil([&] { return receivedCount + Buffered(*port) >= before.size(); }, 20));

        // The master never reads, so this Write is waiting on a full queue at the unplug.
        users.Start([&] {
            std::string data(1 << 20, 'w');
            bool last = false;
            do
            {
                last = unplugged;
                port->Write(&data[0], static_cast<unsigned int>(data.size()));
            } while (!last);
            ++finished;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        pty.CloseMaster();
        unplugged = true;
        // A Write may hold the device about 6 s; then 101 empty reads find it dead.
        ASSERT_TRUE(WaitUntil([&] { return finished == 3; }, 60)) << finished << " of 3 users returned";
        EXPECT_LT(secondsSince(start), 60);
    }
    EXPECT_TRUE(port->m_bPortGone);
    EXPECT_TRUE(readerSawGone);
    EXPECT_TRUE(received == before) << received.size() << " of " << before.size() << " bytes";
}
