// SPDX-License-Identifier: MIT
// A port in a child after fork: the child's copy of it owns nothing but its descriptor.
#include "support/Forked.h"
#include "support/PortTest.h"

#include "serial/MutexLock.h"

#include <algorithm>
#include <pthread.h>
#include <thread>

using ForkTest = PortTest;

namespace
{
// One Read, made by a thread of its own.
struct CReadJob
{
    CSerialPort* port;
    char* into;
    unsigned int count;

    static void* Run(void* job)
    {
        CReadJob& read = *static_cast<CReadJob*>(job);
        read.port->Read(read.into, read.count, 0);
        return nullptr;
    }
};
} // namespace

// A child after fork shares the device's output queue with its parent: deleting its copy
// of the port neither waits for that queue nor discards it, nor joins the parent's
// receive thread (which does not exist in the child: ThreadSanitizer waits for it).
TEST_F(ForkTest, a_child_deleting_its_copy_of_the_port_leaves_the_output_queue_alone)
{
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    const int fd = port->m_fd;
    fake::ModelOutputQueue(fd, fake::QueueOf(100, 0, 0)); // the parent's bytes, held
    CSerialPort* copy = port.get();
    const ForkedResult result = RunForked(
        [&] {
            const auto start = Clock::now();
            delete copy;
            const double seconds = secondsSince(start);
            const std::vector<int> flushes = fake::Flushes(fd);
            return std::string(seconds < 1.0 ? "at once" : "waited") + ", " +
                   std::to_string(std::count(flushes.begin(), flushes.end(), TCOFLUSH)) + " discards, " +
                   std::to_string(fake::JoinedThreads().size()) + " joins";
        },
        30);
    EXPECT_EQ(result.status, 0) << "the child's delete crashed (128 + signal) or hung (-1)";
    EXPECT_EQ(result.output, "at once, 0 discards, 0 joins") << "the receive thread is the parent's: none to join";
    char after[] = "after";
    port->Write(after, 5);
    EXPECT_EQ(pty.Receive(5, std::chrono::seconds(5)), "after") << "the parent's port stopped working";
    fake::ModelOutputQueue(fd, fake::OutputQueue());
}

// The child's copy of the port is memory that the parent's threads may have been changing
// at the fork: here a Read in the middle of emptying a burst out of the input buffer.
// Deleting that copy in the child frees nothing of it; old code freed the buffer's
// blocks, some of them a second time, and the child aborted.
TEST_F(ForkTest, a_child_deleting_its_copy_while_a_parent_thread_empties_the_buffer_frees_nothing)
{
    constexpr std::size_t kBurst = 8u << 20;
    Pty pty;
    auto port = Open(pty);
    ASSERT_TRUE(port->m_bOpen);
    CSerialPort* copy = port.get();
    std::vector<char> taken(kBurst);
    int crashed = 0;
    const int rounds = 24;
    for (int round = 0; round < rounds; ++round)
    {
        {
            cserialport::CMutexLock lock(port->m_pPrivate->m_bufferMutex);
            port->m_pPrivate->m_buffer.insert(port->m_pPrivate->m_buffer.end(), kBurst, 'b');
        }
        // A thread of pthread's own, not std::thread: the state std::thread allocates would
        // be left unreachable in the child, where the thread does not exist (valgrind counts
        // it as lost).
        CReadJob job{port.get(), taken.data(), static_cast<unsigned int>(kBurst)};
        pthread_t reader{};
        ASSERT_EQ(pthread_create(&reader, nullptr, &CReadJob::Run, &job), 0);
        // The Read pauses 10 ms and then empties the buffer: the forks fall before, inside
        // and after that emptying.
        std::this_thread::sleep_for(std::chrono::microseconds(9000 + 500 * round));
        const ForkedResult result = RunForked(
            [&] {
                delete copy;
                return std::string("deleted");
            },
            30);
        pthread_join(reader, nullptr);
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(result.output, "deleted");
        crashed += result.status != 0 ? 1 : 0;
    }
    EXPECT_EQ(crashed, 0) << "of " << rounds << " children that deleted their copy, " << crashed << " crashed or hung";
    pty.Send("still");
    EXPECT_EQ(ReadAll(*port, 5, 5), "still") << "the parent's port stopped working";
}
