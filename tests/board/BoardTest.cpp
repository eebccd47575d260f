// SPDX-License-Identifier: MIT
// What only a real UART driver can show: the 8250 driver of an emulated MIPS Malta
// board, on ttyS1, mostly in the UART's internal loop (TIOCM_LOOP), where CTS follows
// RTS, DSR follows DTR, RI follows OUT1 and DCD follows OUT2. Runs on the board only:
// it removes and creates device nodes and needs the board's UARTs.
#include "Board.h"
#include "support/CaptureLogger.h"

#include "cserialport/SerialPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The kernel's modem-control bits for OUT1 and the loop (asm/termios.h, the same on
// MIPS); glibc's headers stop at TIOCM_DSR, and the kernel's header clashes with them.
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#endif
#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000
#endif

namespace
{

const char kUart[] = "ttyS1";
CaptureLogger& log()
{
    return CaptureLogger::Installed();
}

// Takes the UART's loop off after the port has closed, on a descriptor of its own (the
// UART keeps the loop across a close): the host's peer uses the line next.
struct CLoopOffAfterClose
{
    CLoopOffAfterClose() = default;
    CLoopOffAfterClose(const CLoopOffAfterClose&) = delete;
    CLoopOffAfterClose& operator=(const CLoopOffAfterClose&) = delete;
    ~CLoopOffAfterClose()
    {
        const int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_NONBLOCK);
        int bits = TIOCM_LOOP;
        ioctl(fd, TIOCMBIC, &bits);
        bits = TIOCM_RTS | TIOCM_DTR;
        ioctl(fd, TIOCMBIS, &bits);
        close(fd);
    }
};

void setLines(int fd, int bits, bool on)
{
    ASSERT_EQ(ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits), 0);
}

// The UART's internal loop, for the life of the object.
class CLoop
{
public:
    explicit CLoop(int fd) : m_fd(fd)
    {
        int bits = TIOCM_LOOP;
        m_ok = ioctl(fd, TIOCMBIS, &bits) == 0;
    }
    ~CLoop()
    {
        int bits = TIOCM_LOOP;
        ioctl(m_fd, TIOCMBIC, &bits);
    }
    bool Ok() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
};

// The driver reads CTS for flow control only when settings change (in loop mode the
// emulated UART raises no modem-status interrupt, and the same settings again are
// ignored): switch flow control off and back to the port's own settings.
void reapplySettings(int fd)
{
    struct termios own;
    ASSERT_EQ(tcgetattr(fd, &own), 0);
    struct termios other = own;
    other.c_cflag ^= CRTSCTS;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &other), 0);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &own), 0);
}

// Whether `part` is `whole` with some bytes left out, the rest in their order.
bool isInOrderSubsequence(const std::string& part, const std::string& whole)
{
    std::size_t at = 0;
    for (char byte : part)
    {
        at = whole.find(byte, at);
        if (at == std::string::npos)
            return false;
        ++at;
    }
    return true;
}

// Bytes without a short period, so that a reordered stream is no subsequence of them.
std::string scrambled(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545f491u;
    for (char& byte : bytes)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct SpeedCase
{
    unsigned int bitsPerSecond;
    speed_t constant;
};

const SpeedCase kSpeeds[] = {{300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},    {9600, B9600},
                             {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

} // namespace

class Board : public ::testing::Test
{
protected:
    void SetUp() override { log().Clear(); }
};

TEST_F(Board, line_settings_read_back_from_the_driver)
{
    struct ParityCase
    {
        eParityBitStop parity;
        tcflag_t bits;
    };
    const ParityCase parities[] = {{e8N1, 0}, {e8E1, PARENB}, {e8O1, PARENB | PARODD}};
    for (const SpeedCase& speed : kSpeeds)
        for (const ParityCase& parity : parities)
            for (bool flowControl : {false, true})
            {
                SCOPED_TRACE(std::to_string(speed.bitsPerSecond) + " parity " + std::to_string(parity.parity) +
                             (flowControl ? " rtscts" : ""));
                CSerialPort port(kUart, speed.bitsPerSecond, parity.parity, flowControl);
                ASSERT_TRUE(port.m_bOpen);
                struct termios t;
                ASSERT_EQ(tcgetattr(port.m_fd, &t), 0);
                EXPECT_EQ(cfgetospeed(&t), speed.constant);
                EXPECT_EQ(cfgetispeed(&t), speed.constant);
                EXPECT_EQ(t.c_cflag & (PARENB | PARODD), parity.bits);
                EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, flowControl);
                EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
                EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
                EXPECT_NE(t.c_cflag & CREAD, 0u);
                EXPECT_NE(t.c_cflag & CLOCAL, 0u);
                EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNBRK | INPCK));
                EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
                EXPECT_EQ(t.c_oflag & OPOST, 0u);
                EXPECT_EQ(t.c_cc[VMIN], 0);
                EXPECT_EQ(t.c_cc[VTIME], 0);
            }
}

TEST_F(Board, is_busy_follows_clear_to_send_and_is_rng_set_the_ring_indicator)
{
    CSerialPort port(kUart, 115200, e8N1, false);
    ASSERT_TRUE(port.m_bOpen);
    CLoop loop(port.m_fd);
    ASSERT_TRUE(loop.Ok());
    setLines(port.m_fd, TIOCM_RTS | TIOCM_OUT1, false);
    EXPECT_FALSE(port.IsBusy()) << "RTS dropped, so CTS is dropped";
    EXPECT_FALSE(port.IsRngSet()) << "OUT1 dropped, so RI is dropped";
    setLines(port.m_fd, TIOCM_RTS, true);
    EXPECT_TRUE(port.IsBusy()) << "RTS raised, so CTS is asserted";
    EXPECT_FALSE(port.IsRngSet());
    setLines(port.m_fd, TIOCM_OUT1, true);
    EXPECT_TRUE(port.IsRngSet()) << "OUT1 raised, so RI is asserted";
    setLines(port.m_fd, TIOCM_RTS, false);
    EXPECT_FALSE(port.IsBusy());
    EXPECT_TRUE(port.IsRngSet());
}

TEST_F(Board, every_byte_value_goes_through_the_uart_and_back_in_order)
{
    CSerialPort port(kUart, 115200, e8N1, false);
    ASSERT_TRUE(port.m_bOpen);
    CLoop loop(port.m_fd);
    ASSERT_TRUE(loop.Ok());
    std::string sent;
    for (int value = 0; value < 256; ++value)
        sent.push_back(static_cast<char>(value));
    port.Write(&sent[0], static_cast<unsigned int>(sent.size()));
    const std::string got = readFor(port, sent.size(), 20, 5);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost, changed or reordered";
}

// Flow control holds the output: Write hands the driver what its queue takes and
// returns with its window; once the hold is lifted the bytes come round in order.
// (Bytes the emulated UART's 16-byte receive FIFO overruns are lost there; the driver
// counts them. Order is what the library answers for.)
TEST_F(Board, a_write_held_by_flow_control_returns_with_its_window_and_its_bytes_follow_in_order)
{
    CSerialPort port(kUart, 115200, e8N1, true);
    ASSERT_TRUE(port.m_bOpen);
    CLoop loop(port.m_fd);
    ASSERT_TRUE(loop.Ok());
    setLines(port.m_fd, TIOCM_RTS, false); // CTS drops with it
    reapplySettings(port.m_fd);
    ASSERT_FALSE(port.IsBusy());

    std::string sent = scrambled(16 * 1024); // more than the driver's queue holds
    const auto start = Clock::now();
    port.Write(&sent[0], static_cast<unsigned int>(sent.size()));
    const double elapsed = secondsSince(start);
    EXPECT_GT(elapsed, 2.0) << "the write ended before its window although output was held";
    EXPECT_LT(elapsed, 10.0);
    EXPECT_TRUE(readFor(port, 1, 0.5, 0.5).empty()) << "bytes went out while CTS was dropped";

    setLines(port.m_fd, TIOCM_RTS, true);
    reapplySettings(port.m_fd);
    const std::string got = readFor(port, sent.size(), 60, 3);
    struct serial_icounter_struct counts = {};
    ioctl(port.m_fd, TIOCGICOUNT, &counts);
    std::printf("held write: %zu of %zu bytes came round, %d overruns counted by the driver\n", got.size(), sent.size(),
                counts.overrun);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), sent.size()) << "more came round than the driver's queue can hold";
    EXPECT_TRUE(isInOrderSubsequence(got, sent)) << "bytes came round out of order or were not sent";
}

// A line held by flow control ends Drain's wait and the destructor's: the real driver's
// queue stops shrinking while CTS (here its own RTS, through the loop) is dropped.
TEST_F(Board, drain_and_the_destructor_give_up_on_a_line_held_by_flow_control)
{
    auto port = std::make_unique<CSerialPort>(kUart, 115200, e8N1, true);
    ASSERT_TRUE(port->m_bOpen);
    CLoopOffAfterClose loopOff;
    setLines(port->m_fd, TIOCM_LOOP, true);
    setLines(port->m_fd, TIOCM_RTS, false); // CTS drops with it
    reapplySettings(port->m_fd);
    ASSERT_FALSE(port->IsBusy());
    std::string sent = scrambled(2048); // fits in the driver's queue
    port->Write(&sent[0], static_cast<unsigned int>(sent.size()));
    int queued = 0;
    ASSERT_EQ(ioctl(port->m_fd, TIOCOUTQ, &queued), 0);
    ASSERT_GT(queued, 0) << "nothing stayed queued: the line was not held";

    auto start = Clock::now();
    port->Drain();
    double seconds = secondsSince(start);
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 15.0) << "Drain waited on the held line";
    auto gaveUp = log().Lines();
    EXPECT_TRUE(std::any_of(gaveUp.begin(), gaveUp.end(), [](const LogLine& line) {
        return line.format == "CSerialPort::Drain gave up: %d bytes not sent";
    }));

    start = Clock::now();
    port.reset();
    seconds = secondsSince(start);
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 15.0) << "the destructor waited on the held line";
}

// Output that leaves is waited for in full: at 300 baud, 300 bytes through the UART's
// loop, Drain gives none up and every byte comes round; nor does the destructor give
// any up. (The emulated UART sends at the emulator's pace, not the line's: what shows
// here is the real driver's queue and wait beside the 300-baud bound.)
TEST_F(Board, drain_and_the_destructor_wait_for_output_that_leaves_at_300_baud)
{
    const std::string sent = scrambled(300);
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "the destructor" : "Drain");
        log().Clear();
        CLoopOffAfterClose loopOff;
        auto port = std::make_unique<CSerialPort>(kUart, 300, e8N1, false);
        ASSERT_TRUE(port->m_bOpen);
        setLines(port->m_fd, TIOCM_LOOP, true);
        std::string copy = sent;
        port->Write(&copy[0], static_cast<unsigned int>(copy.size()));
        const auto start = Clock::now();
        if (destroy)
            port.reset();
        else
            port->Drain();
        const double seconds = secondsSince(start);
        std::printf("%s at 300 baud returned after %.2f s\n", destroy ? "the destructor" : "Drain", seconds);
        EXPECT_LT(seconds, 15.0);
        const auto lines = log().Lines();
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const LogLine& line) {
            return line.format.find("gave up") != std::string::npos;
        })) << "output that left was given up";
        if (!destroy)
        {
            EXPECT_TRUE(readFor(*port, sent.size(), 20, 3) == sent) << "bytes did not come round whole";
        }
    }
}

// Only here may a test remove and create device nodes. The board has four UARTs, so
// the new nodes name no device and the second open fails.
TEST_F(Board, missing_ttyS4_and_ttyS5_get_their_nodes_from_the_exact_mknod_commands)
{
    struct NodeCase
    {
        const char* name;
        unsigned int minor;
    };
    for (const NodeCase& node : {NodeCase{"ttyS4", 68}, NodeCase{"ttyS5", 69}})
    {
        SCOPED_TRACE(node.name);
        const std::string path = std::string("/dev/") + node.name;
        unlink(path.c_str());
        log().Clear();
        {
            CSerialPort port(node.name, 9600, e8N1, false);
            EXPECT_FALSE(port.m_bOpen);
            EXPECT_EQ(port.m_fd, -1);
        }
        struct stat created;
        ASSERT_EQ(stat(path.c_str(), &created), 0) << "no node was created";
        EXPECT_TRUE(S_ISCHR(created.st_mode));
        EXPECT_EQ(major(created.st_rdev), 4u);
        EXPECT_EQ(minor(created.st_rdev), node.minor);

        std::vector<std::string> formats;
        std::vector<int> levels;
        for (const LogLine& line : log().Lines())
            if (line.format.compare(0, 7, "PIDLOG ") != 0)
            {
                formats.push_back(line.format);
                levels.push_back(line.level);
            }
        const std::vector<std::string> expected = {
            "CSerialPort::CSerialPort serio_open %s starting %p", "CSerialPort::CSerialPort serio_open %s d=%p",
            "CSerialPort::CSerialPort open %s starting %p", "CSerialPort::CSerialPort open %s failed %p %d",
            "CSerialPort::CSerialPort open %s failed twice %p %d"};
        EXPECT_EQ(formats, expected);
        EXPECT_EQ(levels, (std::vector<int>{10, 10, 10, 10, 1}));
        unlink(path.c_str());
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    log(); // installed before any port is opened
    return RUN_ALL_TESTS();
}
