// SPDX-License-Identifier: MIT
// sercat's file transfers (their framing: SercatFramingTest.cpp): files sent
// to lrzsz's receivers and received from its senders, over a line that may damage a
// byte; a receiver that cancels; what a sender on the device may not do to the files
// sercat writes (its names, its sizes); and the pace of --line-delay.
#include "common/Pty.h"
#include "support/Child.h"
#include "support/Files.h"
#include "support/NamedCase.h"
#include "support/Sercat.h"

#include "support/FarEnd.h"
#include "support/Frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

// Two ptys joined master to master: sercat on one slave, a peer program (lrzsz) on the
// other, as if over a cable. One byte towards the peer may be damaged on the way.
class Line
{
public:
    explicit Line(long damageAt = -1, unsigned char damage = 0x55) : m_damageAt(damageAt), m_damage(damage)
    {
        m_peerFd = ::open(m_peerSide.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        // Raw from the start, as a cable is: no echo of what comes before a side has the
        // port, which would count among the bytes towards the peer.
        m_sercatFd = ::open(m_sercatSide.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        for (const int fd : {m_peerFd, m_sercatFd})
        {
            struct termios raw = {};
            ::tcgetattr(fd, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(fd, TCSANOW, &raw);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Line()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_peerFd);
        ::close(m_sercatFd);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    const std::string& SercatDevice() const { return m_sercatSide.SlavePath(); }
    const std::string& PeerDevice() const { return m_peerSide.SlavePath(); }
    int PeerFd() const { return m_peerFd; } // the peer's standard input and output

private:
    void run()
    {
        long towardsPeer = 0;
        while (!m_stop)
        {
            struct pollfd waits[2] = {{m_sercatSide.Master(), POLLIN, 0}, {m_peerSide.Master(), POLLIN, 0}};
            if (::poll(waits, 2, 50) <= 0)
                continue;
            char chunk[4096];
            for (int i = 0; i < 2; ++i)
            {
                if ((waits[i].revents & POLLIN) == 0)
                    continue;
                const ssize_t n = ::read(waits[i].fd, chunk, sizeof chunk);
                if (n <= 0)
                    continue;
                if (i == 0 && m_damageAt >= towardsPeer && m_damageAt < towardsPeer + n)
                    chunk[m_damageAt - towardsPeer] ^= static_cast<char>(m_damage);
                if (i == 0)
                    towardsPeer += n;
                (i == 0 ? m_peerSide : m_sercatSide).Send(std::string(chunk, static_cast<std::size_t>(n)));
            }
        }
    }

    Pty m_sercatSide, m_peerSide;
    int m_peerFd = -1;
    int m_sercatFd = -1; // held, so that its settings stay
    long m_damageAt;
    unsigned char m_damage; // what the damaged byte is XORed with
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(generator() & 0xff);
    return data;
}

void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// lrzsz's programs, where the machine has them.
std::string lrzsz(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0)
            return std::string(dir) + name;
    return std::string();
}

#define NEED_LRZSZ(name)                                                                                               \
    const std::string name##Path = lrzsz(#name);                                                                       \
    if (name##Path.empty())                                                                                            \
    GTEST_SKIP() << "lrzsz's " #name " is not on this machine"

constexpr double kTransferBound = 60.0;

struct SendCase
{
    const char* name;
    const char* receiver; // lrzsz's program, run in the directory
    std::vector<std::string> receiverArgs;
    std::vector<std::string> sercatArgs; // before the files
    std::vector<std::size_t> sizes;
    bool padded; // XMODEM: the last block's padding stays in the file
    long damageAt;
};

NAMED_CASE(SendCase, name)

class SercatTransferSend : public ::testing::TestWithParam<SendCase>
{
};

} // namespace

TEST_P(SercatTransferSend, every_file_arrives_whole_at_lrzsz)
{
    const SendCase& c = GetParam();
    const std::string program = lrzsz(c.receiver);
    if (program.empty())
        GTEST_SKIP() << "lrzsz's " << c.receiver << " is not on this machine";
    ScratchDir from, to;
    Line line(c.damageAt);
    std::vector<std::string> receiver = {program};
    receiver.insert(receiver.end(), c.receiverArgs.begin(), c.receiverArgs.end());
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
    {
        files.push_back("file" + std::to_string(i) + ".bin");
        writeFile(from.Path(files.back()), randomBytes(c.sizes[i], static_cast<unsigned>(i + 7)));
    }
    if (std::string(c.receiver) == "rx")
        receiver.push_back(files[0]); // in its directory: lrzsz refuses an absolute path
    // lrzsz's receivers write where they run.
    std::vector<std::string> inDirectory = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", to.Path("")};
    inDirectory.insert(inDirectory.end(), receiver.begin(), receiver.end());
    Child peer(inDirectory, line.PeerFd(), line.PeerFd(), Child::kPipe);

    std::vector<std::string> argv = sercat({line.SercatDevice()});
    argv.insert(argv.end(), c.sercatArgs.begin(), c.sercatArgs.end());
    for (const std::string& file : files)
        argv.push_back(from.Path(file));
    Child sender(argv, Child::kClosed, Child::kPipe, Child::kPipe);
    const int status = sender.Wait(kTransferBound);
    EXPECT_EQ(peer.Wait(kTransferBound), 0) << peer.Stderr();
    ASSERT_EQ(status, 0) << sender.Stderr() << "\nthe receiver said: " << peer.Stderr();
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        const std::string sent = fileText(from.Path(files[i]));
        std::string got = fileText(to.Path(files[i]));
        if (c.padded)
        {
            ASSERT_GE(got.size(), sent.size());
            EXPECT_EQ(got.size() % 128, 0u);
            EXPECT_EQ(got.substr(sent.size()), std::string(got.size() - sent.size(), '\x1a'));
            got.resize(sent.size());
        }
        EXPECT_TRUE(got == sent) << files[i] << ": " << got.size() << " bytes of " << sent.size();
    }
    EXPECT_NE(sender.Stderr().find("MODEM: sent " + std::to_string(files.size()) + " file"), std::string::npos)
        << sender.Stderr();
    if (c.damageAt >= 0)
    {
        EXPECT_EQ(sender.Stderr().find(" 0 retries"), std::string::npos) << "no block sent again: " << sender.Stderr();
    }
}

INSTANTIATE_TEST_SUITE_P(
    SercatTransferLrzsz, SercatTransferSend,
    ::testing::Values(SendCase{"xmodem_crc_128", "rx", {"-c"}, {"--block-size", "128", "--xmodem"}, {3000}, true, -1},
                      SendCase{"xmodem_1k", "rx", {"-c"}, {"--xmodem"}, {20000}, true, -1},
                      SendCase{"ymodem_batch", "rb", {}, {"--ymodem"}, {5000, 1025}, false, -1},
                      SendCase{"ymodem_damaged_block", "rb", {}, {"--ymodem"}, {8000}, false, 2500}),
    CaseName<SendCase>);

TEST(SercatTransferTaking, takes_files_from_lrzsz_senders_with_their_names_and_sizes)
{
    NEED_LRZSZ(sb);
    NEED_LRZSZ(sx);
    ScratchDir from, to;
    writeFile(from.Path("first.bin"), randomBytes(4000, 1));
    writeFile(from.Path("second.txt"), "a short second file\n");
    {
        Line line;
        Child peer({sbPath, from.Path("first.bin"), from.Path("second.txt")}, line.PeerFd(), line.PeerFd());
        Child receiver(sercat({line.SercatDevice(), "--receive-ymodem", to.Path("")}), Child::kClosed);
        ASSERT_EQ(receiver.Wait(kTransferBound), 0) << receiver.Stderr();
        EXPECT_EQ(peer.Wait(kTransferBound), 0) << peer.Stderr();
        EXPECT_TRUE(fileText(to.Path("first.bin")) == fileText(from.Path("first.bin")));
        EXPECT_EQ(fileText(to.Path("second.txt")), "a short second file\n");
    }
    {
        Line line;
        Child peer({sxPath, "-k", from.Path("first.bin")}, line.PeerFd(), line.PeerFd());
        Child receiver(sercat({line.SercatDevice(), "--receive-xmodem", to.Path("x.bin")}), Child::kClosed);
        ASSERT_EQ(receiver.Wait(kTransferBound), 0) << receiver.Stderr();
        EXPECT_EQ(peer.Wait(kTransferBound), 0) << peer.Stderr();
        const std::string got = fileText(to.Path("x.bin"));
        ASSERT_GE(got.size(), 4000u);
        EXPECT_TRUE(got.substr(0, 4000) == fileText(from.Path("first.bin")));
    }
}

TEST(SercatTransferTaking, a_receiver_that_cancels_ends_the_transfer_with_status_6)
{
    Pty pty;
    ScratchDir dir;
    writeFile(dir.Path("f.bin"), randomBytes(5000, 3));
    Child sender(sercat({pty.SlavePath(), "--xmodem", dir.Path("f.bin")}), Child::kClosed);
    pty.Send("C");
    ASSERT_FALSE(pty.Receive(1029, std::chrono::seconds(15)).empty());
    pty.Send("\x18\x18");
    EXPECT_EQ(sender.Wait(kExitBound), 6);
    EXPECT_NE(sender.Stderr().find("the receiver cancelled"), std::string::npos) << sender.Stderr();
}

// Once every block is acknowledged the receiver has the file; how it answers the end
// (EOT) must not keep sercat waiting. A receiver may leave as it answers and its ACK be
// lost: lrzsz's rx drains and flushes its tty as it exits, and on a pty that flush throws
// away the ACK unless the other side has already read it. A console may print its
// prompt in place of the ACK. The end may be NAKed once (a receiver that wants it twice).
TEST(SercatTransferSending, the_end_of_a_file_the_receiver_has_whole_ends_the_transfer_soon)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> answers; // to each EOT in turn; after the last, silence
        int mostEots;                     // EOTs sent in all
    };
    const Case cases[] = {
        {"acknowledged", {kAck}, 1},
        {"NAKed, then acknowledged", {"\x15", kAck}, 2},
        {"its ACK lost as it left", {}, 2},
        {"its prompt in place of the ACK", {"\r\n=> "}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Pty pty;
        ScratchDir dir;
        writeFile(dir.Path("f.bin"), randomBytes(1000, 5));
        Child sender(sercat({pty.SlavePath(), "--block-size", "128", "--xmodem", dir.Path("f.bin")}), Child::kClosed);
        FarEnd far(pty);
        pty.Send("C"); // echoed if it comes before sercat has the port: skipped below
        for (int block = 0; block < 8; ++block)
        {
            ASSERT_TRUE(far.Expect("\x01")) << "block " << block;
            ASSERT_EQ(far.Take(132).size(), 132u) << "block " << block;
            pty.Send(kAck);
        }
        const Clock::time_point lastAck = Clock::now();
        int eots = 0;
        for (const std::string& answer : c.answers)
        {
            ASSERT_TRUE(far.Expect("\x04")) << "EOT " << eots;
            ++eots;
            pty.Send(answer);
        }
        const int status = sender.Wait(kExitBound);
        const double ending = secondsSince(lastAck);
        const std::string rest = far.Take(64, 0.2);
        eots += static_cast<int>(std::count(rest.begin(), rest.end(), '\x04'));
        EXPECT_EQ(status, 0) << sender.Stderr();
        EXPECT_NE(sender.Stderr().find("XMODEM: sent 1 file, 1000 bytes"), std::string::npos) << sender.Stderr();
        EXPECT_LT(ending, 15.0) << "the end took " << ending << " s";
        EXPECT_LE(eots, c.mostEots) << "a receiver that left is sent no more than one stray EOT";
    }
}

// A YMODEM receiver is still in the protocol after a file's end, waiting for the next
// name: one slow to answer the end (closing the file on slow flash, a busy machine) must
// not be sent it twice, or it meets an EOT where it waits for a header.
TEST(SercatTransferSending, a_ymodem_receiver_slow_to_answer_the_end_is_sent_it_once)
{
    Pty pty;
    ScratchDir dir;
    writeFile(dir.Path("f.bin"), randomBytes(100, 9));
    Child sender(sercat({pty.SlavePath(), "--ymodem", dir.Path("f.bin")}), Child::kClosed);
    FarEnd far(pty);
    ASSERT_NO_FATAL_FAILURE(far.TakeOneBlockFile());
    const std::string meanwhile = far.Take(64, 4.5); // the answer comes late
    EXPECT_EQ(meanwhile.find('\x04'), std::string::npos) << "the end was sent again";
    pty.Send(kAck + "C");
    ASSERT_TRUE(far.Expect("\x01")); // the batch's end: an empty block 0
    far.Take(132);
    pty.Send(kAck);
    EXPECT_EQ(sender.Wait(kExitBound), 0) << sender.Stderr();
    EXPECT_NE(sender.Stderr().find("YMODEM: sent 1 file, 100 bytes"), std::string::npos) << sender.Stderr();
}

// lrzsz's rb clears its input right after each byte it writes, the C that asks for a
// name among them: a name block sent at once can be thrown away. Lost at the batch's
// end, rb waited for it while sercat, meeting silence, ended with success.
TEST(SercatTransferSending, a_receiver_that_clears_its_input_as_it_asks_for_a_name_is_sent_it_after)
{
    Pty pty;
    ScratchDir dir;
    writeFile(dir.Path("f.bin"), randomBytes(100, 4));
    Child sender(sercat({pty.SlavePath(), "--ymodem", dir.Path("f.bin")}), Child::kClosed);
    FarEnd far(pty);
    // Asks for a name and drops what comes within 50 ms, as a receiver's tcflush would.
    const auto askForName = [&] {
        pty.Send("C");
        pty.Receive(1 << 16, std::chrono::milliseconds(50));
    };
    askForName();
    ASSERT_TRUE(far.Expect("\x01", 5)) << "the name block";
    ASSERT_EQ(far.Take(132).size(), 132u);
    pty.Send(kAck + "C");
    ASSERT_TRUE(far.Expect("\x01")) << "the data";
    ASSERT_EQ(far.Take(132).size(), 132u);
    pty.Send(kAck);
    ASSERT_TRUE(far.Expect("\x04"));
    pty.Send(kAck);
    askForName();
    ASSERT_TRUE(far.Expect("\x01", 5)) << "the batch's end";
    EXPECT_EQ(far.Take(132), frames::Block(0, frames::HeaderData("", 0)).substr(1));
    pty.Send(kAck);
    EXPECT_EQ(sender.Wait(kExitBound), 0) << sender.Stderr();
    EXPECT_NE(sender.Stderr().find("YMODEM: sent 1 file, 100 bytes"), std::string::npos) << sender.Stderr();
    EXPECT_NE(sender.Stderr().find(" 0 retries"), std::string::npos) << sender.Stderr();
}

// The batch's end refused every time is a failure that says so; text from the device
// after it does not keep sercat waiting past its time.
TEST(SercatTransferSending, the_batch_end_is_bounded_and_a_refusal_says_why)
{
    for (const bool refused : {true, false})
    {
        SCOPED_TRACE(refused ? "NAKed each time" : "text from a console after it");
        Pty pty;
        ScratchDir dir;
        writeFile(dir.Path("f.bin"), randomBytes(128, 2));
        Child sender(sercat({pty.SlavePath(), "--ymodem", dir.Path("f.bin")}), Child::kClosed);
        FarEnd far(pty);
        ASSERT_NO_FATAL_FAILURE(far.TakeOneBlockFile());
        pty.Send(kAck + "C");
        ASSERT_TRUE(far.Expect("\x01")); // the batch's end
        const Clock::time_point end = Clock::now();
        std::atomic<bool> over{false};
        std::thread talker([&] {
            while (!over)
            {
                pty.Send(refused ? "\x15" : "U-Boot> ");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const int status = sender.Wait(kExitBound);
        over = true;
        talker.join();
        if (refused)
        {
            EXPECT_EQ(status, 6) << sender.Stderr();
            EXPECT_NE(sender.Stderr().find("failed: the receiver refused the batch's end"), std::string::npos)
                << sender.Stderr();
        }
        else
        {
            EXPECT_EQ(status, 0) << sender.Stderr();
            EXPECT_LT(secondsSince(end), 8.0) << "text stretched the wait";
        }
    }
}

// What a YMODEM sender on the device may not do: names outside the directory, names
// that are no names, a file that exists, more data than it announced or the limit allows.
TEST(SercatTransferTaking, a_sender_on_the_device_cannot_choose_where_or_how_much_it_writes)
{
    struct Case
    {
        const char* what;
        std::string name;
        std::uint64_t announced;
        std::size_t blocks;             // 128-byte blocks sent
        std::vector<std::string> extra; // sercat's options
        int status;
        const char* stored; // the file that must hold what came, or null
        std::size_t storedSize;
        const char* message;
    };
    const Case cases[] = {
        {"a path", "../../outside/dir/name.bin", 256, 2, {}, 0, "name.bin", 256, "received 1 file"},
        {"dot-dot", "..", 10, 1, {}, 6, nullptr, 0, "refused the file name '..'"},
        {"an escape", "x\x1b[2J", 10, 1, {}, 6, nullptr, 0, "refused the file name 'x\\x1b[2J'"},
        {"a C1 control", "x\x9bm", 10, 1, {}, 6, nullptr, 0, "refused the file name 'x\\x9bm'"},
        {"a C1 control in UTF-8", "x\xc2\x9bm", 10, 1, {}, 6, nullptr, 0, "refused the file name 'x\\xc2\\x9bm'"},
        {"a UTF-8 name", "caf\xc3\xa9.txt", 10, 1, {}, 0, "caf\xc3\xa9.txt", 10, "received 1 file"},
        {"an existing file", "exists.bin", 10, 1, {}, 6, nullptr, 0, "exists (--overwrite replaces it)"},
        {"--overwrite", "exists.bin", 10, 1, {"--overwrite"}, 0, "exists.bin", 10, "received 1 file"},
        {"more than announced", "more.bin", 100, 3, {}, 6, nullptr, 0, "more than the 100 bytes it announced"},
        {"more than announced, --keep-partial",
         "more.bin",
         100,
         3,
         {"--keep-partial"},
         6,
         "more.bin",
         100,
         "the partial file "},
        {"beyond --max-size", "big.bin", 1000, 1, {"--max-size", "500"}, 6, nullptr, 0, "more than the limit of 500"},
        {"beyond --max-size, size unknown",
         "big.bin",
         ~std::uint64_t{0},
         5,
         {"--max-size", "300"},
         6,
         nullptr,
         0,
         "cut off at the limit of 300 bytes after 0 files, 300 bytes (in big.bin); the partial file "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir.Path("exists.bin"), "old");
        Pty pty;
        std::vector<std::string> argv = sercat({pty.SlavePath(), "--receive-ymodem", dir.Path("")});
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        Child receiver(argv, Child::kClosed);
        FarEnd far(pty);
        ASSERT_TRUE(far.Expect("C"));
        std::string header = frames::HeaderData(c.name, c.announced);
        if (c.announced == ~std::uint64_t{0})
            header = c.name + std::string(128 - c.name.size(), '\0'); // no size
        far.Block(0, header);
        bool refused = false;
        for (std::size_t i = 0; i < c.blocks && !refused; ++i)
        {
            refused = far.Next(kAck + "\x18") != kAck[0];
            if (i == 0 && !refused)
                far.Expect("C");
            far.Block(static_cast<unsigned char>(i + 1), randomBytes(128, static_cast<unsigned>(i)));
        }
        if (c.status == 0 && far.Expect(kAck))
        {
            pty.Send("\x04"); // EOT, NAKed the first time
            far.Expect("\x15");
            pty.Send("\x04");
            far.Expect(kAck);
            far.Expect("C");
            far.Header("", 0);
        }
        EXPECT_EQ(receiver.Wait(kExitBound), c.status) << receiver.Stderr();
        EXPECT_NE(receiver.Stderr().find(c.message), std::string::npos) << receiver.Stderr();
        if (c.stored != nullptr)
        {
            EXPECT_EQ(fileText(dir.Path(c.stored)).size(), c.storedSize);
        }
        // What failed is not left behind as if it were a file.
        EXPECT_EQ(dirNames(dir.Path("")).size(), c.stored != nullptr && std::string(c.stored) != "exists.bin" ? 2u : 1u)
            << testing::PrintToString(dirNames(dir.Path("")));
        EXPECT_EQ(fileText(dir.Path("exists.bin")).size(), c.extra.empty() || c.extra[0] != "--overwrite" ? 3u : 10u);
        struct stat ignored;
        EXPECT_NE(::stat(dir.Path("../outside").c_str(), &ignored), 0);
    }
}

// Two sercats, one damaged byte between them in the last block: the file arrives whole,
// or the receive fails and says so, never a short file and success; nor does the
// sender report success for a file that failed. Three positions here, end to end: the
// block's first byte read as an EOT, a data byte, the check's last byte. Every position
// of the block is tried in-process, in SercatLineDamageTest.cpp.
TEST(SercatTransferTaking, a_damaged_byte_between_two_sercats_never_makes_a_short_file)
{
    // Block 0 (133 bytes) and block 1 (1029) come first; the last is a 128-byte block.
    constexpr long kLastBlock = 133 + 1029;
    const long positions[] = {0, 3, 132};
    ScratchDir from;
    const std::string sent = randomBytes(1024 + 128, 11);
    writeFile(from.Path("f.bin"), sent);
    std::string faults[3];
    std::vector<std::thread> runners;
    for (std::size_t i = 0; i < 3; ++i)
        runners.emplace_back([&, i] {
            const long at = positions[i];
            ScratchDir to;
            Line line(kLastBlock + at, at == 0 ? 0x05 : 0x55); // SOH XOR 5 is EOT
            Child receiver(sercat({line.PeerDevice(), "--receive-ymodem", to.Path("")}), Child::kClosed);
            Child sender(sercat({line.SercatDevice(), "--ymodem", from.Path("f.bin")}), Child::kClosed);
            const int sentStatus = sender.Wait(kTransferBound);
            const int got = receiver.Wait(kTransferBound);
            const std::vector<std::string> left = dirNames(to.Path(""));
            std::string& fault = faults[i];
            if (got == 0 && !(left.size() == 1 && fileText(to.Path("f.bin")) == sent))
                fault = "received with success, but not whole";
            else if (got != 0 && (!left.empty() || receiver.Stderr().find("failed: ") == std::string::npos))
                fault = "failed, but left a file or gave no reason";
            else if (sentStatus == 0 && got != 0)
                fault = "the sender reported success";
            if (!fault.empty())
                fault += " (receiver " + std::to_string(got) + ": " + receiver.Stderr() + "; sender " +
                         std::to_string(sentStatus) + ": " + sender.Stderr() + ")";
        });
    for (std::thread& runner : runners)
        runner.join();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(faults[i], "") << "byte " << positions[i] << " of the last block damaged";
}

// A hostile or damaged sender on the device: whatever it sends, a received file is
// whole or the receive fails (status 6, with its reason), and what failed is removed.
TEST(SercatTransferTaking, a_file_is_taken_whole_or_the_receive_fails)
{
    const std::string nak = "\x15", eot = "\x04";
    struct Case
    {
        const char* what;
        std::uint64_t announced;
        std::size_t sent;  // 128-byte blocks
        bool stxReadAsEot; // the last block's first byte damaged into an EOT, then sent again
        int status;
        std::size_t stored; // bytes of f.bin left in DIR, or 0 for no file
        const char* message;
    };
    const Case cases[] = {
        {"whole", 384, 3, false, 0, 384, "received 1 file, 384 bytes"},
        {"the last block's STX read as EOT", 384, 3, true, 0, 384, "received 1 file, 384 bytes"},
        {"an early end", 5000, 2, false, 6, 0, "f.bin: the sender ended it after 256 of the 5000 bytes it announced"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Pty pty;
        Child receiver(sercat({pty.SlavePath(), "--receive-ymodem", dir.Path("")}), Child::kClosed);
        FarEnd far(pty);
        ASSERT_TRUE(far.Expect("C"));
        far.Header("f.bin", c.announced);
        ASSERT_TRUE(far.Expect(kAck));
        ASSERT_TRUE(far.Expect("C"));
        std::string data;
        for (std::size_t i = 0; i < c.sent; ++i)
        {
            const std::string block = frames::Block(static_cast<unsigned char>(i + 1), randomBytes(128, 20 + i));
            data += block.substr(3, 128);
            if (c.stxReadAsEot && i + 1 == c.sent)
            {
                pty.Send(eot + block.substr(1));
                ASSERT_EQ(far.Next(kAck + nak), nak[0]) << "a damaged block taken";
            }
            pty.Send(block);
            ASSERT_EQ(far.Next(kAck + nak), kAck[0]) << "block " << i + 1;
        }
        pty.Send(eot);
        ASSERT_EQ(far.Next(kAck + nak), nak[0]) << "an end taken the first time it came";
        pty.Send(eot);
        if (c.status == 0)
        {
            ASSERT_TRUE(far.Expect(kAck));
            ASSERT_TRUE(far.Expect("C"));
            far.Header("", 0);
        }
        else
            EXPECT_TRUE(far.Expect("\x18")) << "the sender is told";
        EXPECT_EQ(receiver.Wait(kExitBound), c.status) << receiver.Stderr();
        EXPECT_NE(receiver.Stderr().find(c.message), std::string::npos) << receiver.Stderr();
        EXPECT_EQ(dirNames(dir.Path("")),
                  c.stored > 0 ? std::vector<std::string>{"f.bin"} : std::vector<std::string>{});
        if (c.stored > 0)
        {
            EXPECT_TRUE(fileText(dir.Path("f.bin")) == data.substr(0, c.stored));
        }
    }
}

// DIR is the directory sercat was given at the start: swapped for a link to another
// between the files of a batch, the next file still goes into it.
TEST(SercatTransferTaking, a_batch_stays_in_the_directory_it_started_in)
{
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.Path("in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.Path("elsewhere").c_str(), 0755), 0);
    Pty pty;
    Child receiver(sercat({pty.SlavePath(), "--receive-ymodem", dir.Path("in")}), Child::kClosed);
    FarEnd far(pty);
    ASSERT_TRUE(far.Expect("C"));
    for (const char* name : {"a.bin", "b.bin"})
    {
        far.Header(name, 128);
        ASSERT_TRUE(far.Expect(kAck));
        ASSERT_TRUE(far.Expect("C"));
        far.Block(1, randomBytes(128, 1));
        ASSERT_TRUE(far.Expect(kAck));
        for (int end = 0; end < 2; ++end) // NAKed, then acknowledged
        {
            pty.Send("\x04");
            ASSERT_TRUE(far.Expect(kAck + "\x15"));
        }
        ASSERT_TRUE(far.Expect("C"));
        if (std::string(name) == "a.bin")
        {
            ASSERT_EQ(::rename(dir.Path("in").c_str(), dir.Path("was").c_str()), 0);
            ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("in").c_str()), 0);
        }
    }
    far.Header("", 0);
    EXPECT_EQ(receiver.Wait(kExitBound), 0) << receiver.Stderr();
    EXPECT_EQ(dirNames(dir.Path("was")), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(dirNames(dir.Path("elsewhere")), std::vector<std::string>{});
}

// A receive ended by a signal, or by a sender that never starts, tells the far end and
// leaves no file behind, unless --keep-partial; then it says what it kept.
TEST(SercatTransferTaking, a_receive_that_ends_early_leaves_no_file_unless_asked_to)
{
    struct Case
    {
        const char* what;
        int signal;
        int blocks; // received before the signal
        bool keep;
        const char* message;
    };
    const Case cases[] = {
        {"SIGTERM before the first block", SIGTERM, 0, false, "XMODEM: cancelled after 0 files, 0 bytes"},
        {"SIGHUP half way", SIGHUP, 2, false, "the partial file "},
        {"SIGINT half way, --keep-partial", SIGINT, 2, true, "the partial file "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Pty pty;
        std::vector<std::string> argv = sercat({pty.SlavePath(), "--receive-xmodem", dir.Path("x.bin")});
        if (c.keep)
            argv.push_back("--keep-partial");
        Child receiver(argv, Child::kClosed);
        FarEnd far(pty);
        ASSERT_TRUE(far.Expect("C"));
        for (int i = 0; i < c.blocks; ++i)
        {
            far.Block(static_cast<unsigned char>(i + 1), randomBytes(128, static_cast<unsigned>(i)));
            ASSERT_TRUE(far.Expect(kAck));
        }
        ::kill(receiver.Pid(), c.signal);
        EXPECT_TRUE(far.Expect("\x18")) << "the sender is told";
        EXPECT_EQ(receiver.Wait(kExitBound), 6) << receiver.Stderr();
        EXPECT_NE(receiver.Stderr().find(c.message), std::string::npos) << receiver.Stderr();
        EXPECT_EQ(dirNames(dir.Path("")), c.keep ? std::vector<std::string>{"x.bin"} : std::vector<std::string>{});
        if (c.keep)
        {
            EXPECT_EQ(fileText(dir.Path("x.bin")).size(), 256u);
            EXPECT_NE(receiver.Stderr().find("x.bin is kept"), std::string::npos) << receiver.Stderr();
        }
    }
}

TEST(SercatTransferPace, line_delay_holds_each_line_back)
{
    Pty pty;
    Child child(sercat({pty.SlavePath(), "--line-delay", "300", "--idle", "0"}));
    child.WriteStdin("one\ntwo\nthree\n");
    child.CloseStdin();
    const Clock::time_point start = Clock::now();
    std::string got = readUntil(pty, "one\n", kExitBound);
    const double first = secondsSince(start);
    got += readUntil(pty, "three\n", kExitBound);
    const double last = secondsSince(start);
    EXPECT_EQ(got, "one\ntwo\nthree\n");
    // Two pauses of 300 ms at the least between the lines leaving; seen from here, the
    // first line's arrival may be noticed a little later than the last's (a busy machine,
    // qemu-user): 599.8 ms was seen. A missing pause would show as 300 ms or less.
    EXPECT_GE(last - first, 0.58);
    EXPECT_EQ(child.Wait(kExitBound), 0) << child.Stderr();
}
