// SPDX-License-Identifier: MIT
// Several threads on one port and several ports at once, with bytes streaming both
// ways; and reads of random counts and time-outs against a device that sends at random.
#include "support/PortTest.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{

std::string pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i + seed) % 251);
    return bytes;
}

// One port: the device sends `in` and takes everything written; one reader, one writer
// and a thread on the other operations (and Flush, when asked) run at once.
struct Traffic
{
    std::string in, out, read, written;
    int flushes = 0;
};

void runTraffic(Traffic& traffic, bool withFlush)
{
    Pty pty;
    std::unique_ptr<CSerialPort> port(new CSerialPort(pty.SlavePath(), 115200, e8N1, false));
    ASSERT_TRUE(port->m_bOpen);
    std::atomic<bool> stop{false}, stopDrain{false};
    std::thread device([&] {
        for (std::size_t at = 0; at < traffic.in.size(); at += 700)
            pty.Send(traffic.in.substr(at, 700));
    });
    std::thread drain([&] {
        const auto start = Clock::now();
        while (traffic.written.size() < traffic.out.size() && !stopDrain && secondsSince(start) < 60)
            traffic.written += pty.Receive(traffic.out.size() - traffic.written.size(), std::chrono::milliseconds(50));
    });
    std::thread writer([&] {
        for (std::size_t at = 0; at < traffic.out.size(); at += 333)
        {
            std::string chunk = traffic.out.substr(at, 333);
            port->Write(&chunk[0], static_cast<unsigned int>(chunk.size()));
        }
    });
    std::thread others([&] {
        while (!stop)
        {
            port->IsReadEmpty();
            port->IsBusy();
            port->IsRngSet();
            port->SendBreak(1);
            port->Drain();
            if (withFlush)
            {
                port->Flush();
                ++traffic.flushes;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    char buffer[1500];
    const auto start = Clock::now();
    while (traffic.read.size() < traffic.in.size() && secondsSince(start) < (withFlush ? 3 : 60))
        traffic.read.append(buffer, port->Read(buffer, sizeof buffer, 30));
    writer.join();
    device.join();
    if (withFlush)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopDrain = true; // flushed output never comes: stop waiting for it
    }
    drain.join();
    stop = true;
    others.join();
}

} // namespace

using ConcurrencyTest = PortTest;

TEST_F(ConcurrencyTest, each_of_several_busy_ports_delivers_every_byte_once_in_order_both_ways)
{
    constexpr int kPorts = 3;
    Traffic traffic[kPorts];
    std::vector<std::thread> ports;
    for (int p = 0; p < kPorts; ++p)
    {
        traffic[p].in = pattern(48 * 1024, static_cast<unsigned>(p));
        traffic[p].out = pattern(16 * 1024, static_cast<unsigned>(p + 7));
        ports.emplace_back([&traffic, p] { runTraffic(traffic[p], false); });
    }
    for (std::thread& port : ports)
        port.join();
    for (int p = 0; p < kPorts; ++p)
    {
        EXPECT_TRUE(traffic[p].read == traffic[p].in) << "port " << p << ": read " << traffic[p].read.size();
        EXPECT_TRUE(traffic[p].written == traffic[p].out)
            << "port " << p << ": device got " << traffic[p].written.size();
    }
}

// Flush discards what the driver holds, so bytes may go missing, but what arrives is
// still in order and nothing twice.
TEST_F(ConcurrencyTest, with_flushes_in_the_mix_what_arrives_keeps_its_order)
{
    Traffic traffic;
    traffic.in = pattern(64 * 1024, 0);
    traffic.out = pattern(8 * 1024, 3);
    runTraffic(traffic, true);
    ASSERT_LE(traffic.read.size(), traffic.in.size());
    int jumps = 0;
    for (std::size_t i = 1; i < traffic.read.size(); ++i)
    {
        const int step =
            (static_cast<unsigned char>(traffic.read[i]) - static_cast<unsigned char>(traffic.read[i - 1]) + 251) % 251;
        // Each flush may drop bytes: a jump. A step of 0 is one too, when a flush dropped
        // a multiple of the pattern's 251 bytes; bytes delivered twice show up in the
        // tests without flushes.
        jumps += step != 1;
    }
    EXPECT_LE(jumps, traffic.flushes + 1);
}

TEST_F(ConcurrencyTest, random_reads_against_random_sends_return_exactly_the_bytes_sent)
{
    std::vector<unsigned> seeds;
    if (const char* fixed = std::getenv("CSERIALPORT_TEST_SEED"))
        seeds.push_back(static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)));
    else
        for (int i = 0; i < 4; ++i)
            seeds.push_back(std::random_device{}());

    for (unsigned seed : seeds)
    {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (CSERIALPORT_TEST_SEED=" + std::to_string(seed) +
                     " repeats it)");
        std::mt19937 random(seed);
        std::mt19937 deviceRandom(random());
        Pty pty;
        auto port = Open(pty);
        ASSERT_TRUE(port->m_bOpen);
        const std::string sent = pattern(24 * 1024, seed);
        std::thread device([&] {
            std::uniform_int_distribution<std::size_t> size(1, 3000);
            std::uniform_int_distribution<int> pause(0, 20);
            for (std::size_t at = 0; at < sent.size();)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(deviceRandom)));
                const std::size_t n = std::min(size(deviceRandom), sent.size() - at);
                pty.Send(sent.substr(at, n));
                at += n;
            }
        });
        std::uniform_int_distribution<unsigned> count(0, 4096);
        std::uniform_int_distribution<int> timeout(-5, 40);
        std::string got;
        std::vector<char> buffer(4096);
        const auto start = Clock::now();
        while (got.size() < sent.size() && secondsSince(start) < 60)
        {
            const unsigned want = count(random);
            const unsigned n = port->Read(buffer.data(), want, timeout(random));
            ASSERT_LE(n, want);
            got.append(buffer.data(), n);
        }
        device.join();
        EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
    }
}

// Three threads write 1 KiB after 1 KiB, each asking for the callers' lock again the
// moment it let it go. A call from another thread waits only for the calls that came
// before it: at most a Write of each writer. Old code handed the lock to whichever
// writer asked first after a release, most often the one that had just let it go, and
// such calls waited 12-25 s or never got a turn. On a slow peer (it takes about 20 KB/s)
// a Write lasts as long as its kibibyte takes; on a held one (it takes nothing) each Write
// lasts its window of about 3 s.
TEST_F(ConcurrencyTest, calls_are_served_in_turn_beside_writers_that_write_without_pause)
{
    struct Peer
    {
        const char* name;
        bool reads;
        double below; // seconds a call may wait: three Writes and three calls, and room to spare
    };
    const Peer peers[] = {{"a slow peer", true, 3.0}, {"a held peer", false, 25.0}};
    std::vector<std::thread> runs;
    std::vector<std::string> faults(2);
    for (std::size_t p = 0; p < 2; ++p)
        runs.emplace_back([&, p] {
            const Peer& peer = peers[p];
            Pty pty;
            auto port = Open(pty);
            std::atomic<bool> going{true};
            std::thread reader([&] {
                char sink[200];
                while (going && peer.reads)
                {
                    struct pollfd wait = {pty.Master(), POLLIN, 0};
                    if (poll(&wait, 1, 10) == 1 && read(pty.Master(), sink, sizeof sink) < 0)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            std::vector<std::thread> writers;
            for (int w = 0; w < 3; ++w)
                writers.emplace_back([&] {
                    std::string block(1024, 'w');
                    while (going)
                        port->Write(&block[0], static_cast<unsigned int>(block.size()));
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the writers contend now
            struct Call
            {
                const char* name;
                std::function<void()> make;
            };
            const std::vector<Call> calls = {{"IsBusy", [&] { port->IsBusy(); }},
                                             {"SendBreak", [&] { port->SendBreak(0); }},
                                             {"IsRngSet", [&] { port->IsRngSet(); }},
                                             {"Flush", [&] { port->Flush(); }}};
            // The four ask at once: each waits for the writers' turns and the calls before it.
            std::vector<std::future<double>> made;
            for (const Call& call : calls)
                made.push_back(std::async(std::launch::async, [&call] {
                    const auto start = Clock::now();
                    call.make();
                    return secondsSince(start);
                }));
            const auto deadline = Clock::now() + std::chrono::duration<double>(peer.below + 5);
            for (std::size_t c = 0; c < calls.size(); ++c)
            {
                if (made[c].wait_until(deadline) != std::future_status::ready)
                {
                    faults[p] += std::string(calls[c].name) + " got no turn; ";
                    going = false; // the writers stop, and the call gets its turn at last
                    continue;
                }
                const double waited = made[c].get();
                if (waited >= peer.below)
                    faults[p] += std::string(calls[c].name) + " waited " + std::to_string(waited) + " s; ";
            }
            going = false;
            for (std::thread& writer : writers)
                writer.join();
            reader.join();
        });
    for (std::thread& run : runs)
        run.join();
    for (std::size_t p = 0; p < 2; ++p)
        EXPECT_EQ(faults[p], "") << peers[p].name;
}
