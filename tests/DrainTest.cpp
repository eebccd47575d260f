// SPDX-License-Identifier: MIT
// Drain's and the destructor's waits where the line holds what they wait for: bytes that
// a transmitter keeps beyond the driver's queue, and a queue that a Flush emptied.
#include "support/PortTest.h"

#include "serial/MutexLock.h"

#include <algorithm>
#include <future>
#include <string>
#include <thread>

using DrainTest = PortTest;

// A UART's FIFO, or a USB adapter's own buffer, held by CTS: the driver's queue reads
// empty while its own wait for the transmitter lasts as long as CTS stays dropped (the
// serial core bounds that wait only without CTS flow control). Drain and the destructor
// give up after the held line's bound all the same, reception goes on meanwhile, and a
// call that waits behind Drain gets its turn once Drain has given up.
TEST_F(DrainTest, a_transmitter_that_cts_holds_ends_drain_and_the_destructor_within_the_bound)
{
    Pty pty;
    auto port = Open(pty, 115200, e8N1, true);
    ASSERT_TRUE(port->m_bOpen);
    const int fd = port->m_fd;
    fake::OutputQueue fifo;
    fifo.transmitterHeld = true; // and held for 20 s, longer than any bound here
    fake::ModelOutputQueue(fd, fifo);

    const auto start = Clock::now();
    auto drained = std::async(std::launch::async, [&] {
        port->Drain();
        return secondsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // Drain waits for the transmitter now
    pty.Send("during");
    EXPECT_EQ(ReadAll(*port, 6, 2.0), "during") << "input stopped while Drain waited";
    auto asked = std::async(std::launch::async, [&] {
        port->IsBusy();
        return secondsSince(start);
    });
    const double drainSeconds = drained.get();
    EXPECT_GE(drainSeconds, 3.0) << "Drain gave up early";
    EXPECT_LT(drainSeconds, 10.0) << "Drain waited for as long as the transmitter was held";
    EXPECT_LT(asked.get(), drainSeconds + 2.0) << "IsBusy waited on after Drain had given up";
    const auto gaveUp = LinesOf("CSerialPort::Drain gave up: %d bytes not sent");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0].text, "CSerialPort::Drain gave up: 1 bytes not sent") << "what the transmitter held";

    const auto destroying = Clock::now();
    port.reset();
    const double destroySeconds = secondsSince(destroying);
    EXPECT_GE(destroySeconds, 3.0);
    EXPECT_LT(destroySeconds, 10.0) << "the destructor waited for as long as the transmitter was held";
    EXPECT_EQ(LinesOf("CSerialPort::~CSerialPort gave up: %d bytes not sent").size(), 1u);
    const std::vector<int> flushes = fake::Flushes(fd);
    EXPECT_NE(std::find(flushes.begin(), flushes.end(), TCOFLUSH), flushes.end()) << "what was left stayed queued";
}

// Bytes a Flush throws away have not left the line. Old code took them for a step of
// 4,000 bytes leaving, which at 2400 baud made the held line's bound 3 x 4,000 characters:
// 50 s instead of 3 s.
TEST_F(DrainTest, bytes_a_flush_throws_away_do_not_count_as_leaving)
{
    Pty pty;
    auto port = Open(pty, 2400);
    ASSERT_TRUE(port->m_bOpen);
    const int fd = port->m_fd;
    fake::OutputQueue held = fake::QueueOf(4000, 0, 0, true); // none leave
    held.flushEmpties = true;
    fake::ModelOutputQueue(fd, held);

    const auto start = Clock::now();
    auto drained = std::async(std::launch::async, [&] {
        port->Drain();
        return secondsSince(start);
    });
    // The Flush and the Write come between two of Drain's looks: with the port lock held
    // here, Drain's next look waits for it first, then the Flush and then the Write take
    // their turns behind it, before the look after. Each is started once the callers
    // before it have held or waited for the callers' lock for 100 ms on end (on a busy
    // machine a thread may start late, and a look that has just left the port lock
    // still holds its turn for a moment).
    std::string again(4000, 'a');
    std::thread flusher, writer;
    auto callersStay = [&](unsigned long count) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        auto since = Clock::now();
        while (Clock::now() < deadline)
        {
            if (port->m_pPrivate->m_callerLock.Callers() < count)
                since = Clock::now();
            else if (Clock::now() - since >= std::chrono::milliseconds(100))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    {
        cserialport::CMutexLock hold(port->m_pPrivate->m_portMutex);
        EXPECT_TRUE(callersStay(1)) << "Drain's look did not wait for the port lock";
        flusher = std::thread([&] { port->Flush(); });
        EXPECT_TRUE(callersStay(2)) << "the Flush did not take its turn";
        writer = std::thread([&] { port->Write(&again[0], static_cast<unsigned int>(again.size())); });
        EXPECT_TRUE(callersStay(3)) << "the Write did not take its turn";
    }
    flusher.join();
    writer.join();
    ASSERT_EQ(drained.wait_for(std::chrono::seconds(15)), std::future_status::ready)
        << "Drain took the flushed bytes for bytes leaving";
    const double seconds = drained.get();
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 10.0);
    const auto gaveUp = LinesOf("CSerialPort::Drain gave up: %d bytes not sent");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0].text, "CSerialPort::Drain gave up: 4000 bytes not sent");
    fake::ModelOutputQueue(fd, fake::OutputQueue()); // the port's end does not wait again
}
