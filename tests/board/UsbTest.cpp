// SPDX-License-Identifier: MIT
// A USB-serial adapter pulled out while in use: the emulator's FTDI adapters behind
// Linux's ftdi_sio driver, on an OHCI controller. Adapter A (USB port 1) is under test;
// adapter B (port 2) is the line to the host's peer (board/usb_peer.py), which plugs and
// unplugs A through the emulator's monitor when asked. Runs on the board only.
//   board_usb_tests [gtest options]   SERCAT_PATH names sercat for its test
#include "Board.h"
#include "support/Child.h"

#include "cserialport/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The host peer's pattern: byte i is (i + i / 256) % 256.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i + i / 256) % 256);
    return bytes;
}

// The node of the adapter on a USB port of the root hub ("/dev/ttyUSB0"), or "" while
// there is none: the kernel names nodes in the order adapters come, the port stays.
std::string adapterNode(int usbPort)
{
    const std::string wanted = "-" + std::to_string(usbPort) + ":";
    std::string node;
    if (DIR* tty = opendir("/sys/class/tty"))
    {
        while (const dirent* entry = readdir(tty))
        {
            const std::string name = entry->d_name;
            if (name.compare(0, 6, "ttyUSB") != 0)
                continue;
            // ...devices/pci0000:00/0000:00:0a.2/usb1/1-2/1-2:1.0/ttyUSB1 for port 2
            char target[PATH_MAX];
            if (realpath(("/sys/class/tty/" + name + "/device").c_str(), target) != nullptr &&
                std::string(target).find(wanted) != std::string::npos && access(("/dev/" + name).c_str(), F_OK) == 0)
                node = "/dev/" + name;
        }
        closedir(tty);
    }
    return node;
}

std::string waitForNode(int usbPort, double seconds)
{
    const auto start = Clock::now();
    std::string node;
    while ((node = adapterNode(usbPort)).empty() && secondsSince(start) < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return node;
}

// The line to the host over adapter B, through the library as well.
class CControl
{
public:
    bool Open()
    {
        const std::string node = waitForNode(2, 30);
        if (node.empty())
            return false;
        m_port.reset(new CSerialPort(node, 115200, e8N1, false));
        if (!m_port->m_bOpen)
            return false;
        // The host may have sent before the port opened: a reply with the newest id counts.
        for (int attempt = 0; attempt < 60; ++attempt)
            if (Ask("PING", 0.5) == "PONG")
                return true;
        return false;
    }

    // Sends "<id> COMMAND" and returns the reply to that id, "" when none came in time.
    std::string Ask(const std::string& command, double seconds = 120)
    {
        const std::string id = std::to_string(++m_iLast);
        std::string line = id + " " + command + "\n";
        m_port->Write(&line[0], static_cast<unsigned int>(line.size()));
        const auto start = Clock::now();
        while (secondsSince(start) < seconds)
        {
            char chunk[512];
            const unsigned int n = m_port->Read(chunk, sizeof chunk, 50);
            m_sBuffered.append(chunk, n);
            std::size_t end;
            while ((end = m_sBuffered.find('\n')) != std::string::npos)
            {
                const std::string reply = m_sBuffered.substr(0, end);
                m_sBuffered.erase(0, end + 1);
                if (reply.compare(0, id.size() + 1, id + " ") == 0)
                    return reply.substr(id.size() + 1);
            }
        }
        return "";
    }

private:
    std::unique_ptr<CSerialPort> m_port;
    std::string m_sBuffered;
    int m_iLast = 0;
};

CControl* g_control = nullptr;

std::string ask(const std::string& command, double seconds = 120)
{
    return g_control->Ask(command, seconds);
}

// Adapter A's node, once it is there; plugged in first when a test before left it out.
std::string adapterA()
{
    if (adapterNode(1).empty() && ask("PLUG").compare(0, 2, "OK") != 0)
        return "";
    return waitForNode(1, 30);
}

class Usb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(g_control, nullptr) << "no line to the host over adapter B";
        m_node = adapterNode(1);
        ASSERT_EQ(ask("CLEAR"), "OK");
    }
    std::string m_node; // adapter A's node at the start, "" when it is out
};

} // namespace

TEST_F(Usb, sixty_four_kib_go_each_way_through_the_adapter)
{
    ASSERT_FALSE(m_node.empty()) << "adapter A is not there";
    CSerialPort port(m_node, 115200, e8N1, false);
    ASSERT_TRUE(port.m_bOpen);
    std::string out = pattern(65536);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < out.size(); at += 4096)
        port.Write(&out[at], 4096);
    EXPECT_EQ(ask("EXPECT 65536 120"), "OK") << "to the host";
    const double toHost = secondsSince(start);

    const auto back = Clock::now();
    ASSERT_EQ(ask("SEND 65536"), "OK");
    const std::string in = readFor(port, 65536, 120, 120);
    EXPECT_EQ(in.size(), 65536u);
    EXPECT_TRUE(in == pattern(65536)) << "from the host: bytes lost or out of order";
    std::printf("64 KiB to the host in %.1f s, from it in %.1f s\n", toHost, secondsSince(back));
}

// The commonest fault in the field. What reached the board before the unplug is handed
// out by Read, and only then does Read throw; a Write after it returns at once; the
// destructor does not hang; the other adapter does not notice.
TEST_F(Usb, an_adapter_pulled_out_while_read_and_written_hands_out_what_came_then_throws)
{
    ASSERT_FALSE(m_node.empty()) << "adapter A is not there";
    auto port = std::make_unique<CSerialPort>(m_node, 115200, e8N1, false);
    ASSERT_TRUE(port->m_bOpen);
    ASSERT_EQ(ask("SEND 8192"), "OK");
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the bytes are in the input buffer now
    ASSERT_FALSE(port->IsReadEmpty());

    std::atomic<bool> stop{false};
    std::atomic<long> slowWritesAfter{0}, writesAfter{0};
    std::atomic<bool> unplugged{false};
    Clock::time_point unpluggedAt;
    std::thread writer([&] {
        std::string bytes(512, 'w');
        while (!stop)
        {
            const auto start = Clock::now();
            port->Write(&bytes[0], static_cast<unsigned int>(bytes.size()));
            // One Write may straddle the unplug; those after its first second must not wait.
            if (unplugged && secondsSince(unpluggedAt) > 1.0)
            {
                ++writesAfter;
                if (secondsSince(start) > 0.2)
                    ++slowWritesAfter;
            }
        }
    });

    // The reader takes its time: when the device is declared dead (about a second after
    // the unplug) most of the bytes are still in the input buffer, and must come out.
    std::string got;
    std::atomic<int> goneAfterMs{-1}; // no 64-bit atomics on 32-bit MIPS
    std::thread reader([&] {
        char chunk[1000];
        for (;;)
        {
            try
            {
                got.append(chunk, port->Read(chunk, sizeof chunk, 100));
            }
            catch (const std::string& error)
            {
                if (error == "port gone" && unplugged)
                    goneAfterMs = static_cast<int>(secondsSince(unpluggedAt) * 1000);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });

    const auto beforeUnplug = Clock::now();
    const std::string reply = ask("UNPLUG");
    unpluggedAt = Clock::now();
    unplugged = true;
    EXPECT_EQ(reply.compare(0, 2, "OK"), 0) << reply;
    std::printf("device_del answered in %.2f s\n", secondsSince(beforeUnplug));
    while (!port->m_bPortGone && secondsSince(unpluggedAt) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double deadAfter = secondsSince(unpluggedAt);
    reader.join();
    EXPECT_TRUE(got == pattern(8192)) << got.size() << " of 8192 bytes, or not in order, before the throw";
    ASSERT_GE(goneAfterMs / 1000.0, 0) << "Read threw before the unplug, or something else";
    EXPECT_LT(goneAfterMs / 1000.0, 6.0) << "8192 bytes at 1000 each 0.3 s take 2.5 s, the death about 1 s";
    EXPECT_TRUE(port->m_bPortGone);
    EXPECT_LT(deadAfter, 5.0);
    std::printf("the port gone %.2f s after the unplug; \"port gone\" thrown after %.2f s, once the bytes before it "
                "were handed out\n",
                deadAfter, goneAfterMs / 1000.0);

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    writer.join();
    EXPECT_GT(writesAfter.load(), 0);
    EXPECT_EQ(slowWritesAfter.load(), 0) << "a Write after the unplug waited";

    EXPECT_EQ(ask("PING", 20), "PONG") << "adapter B stopped working";
    const auto destroying = Clock::now();
    port.reset();
    EXPECT_LT(secondsSince(destroying), 2.0) << "the destructor hung";
    EXPECT_TRUE(adapterNode(1).empty()) << "the node of the adapter pulled out is still there";
}

TEST_F(Usb, a_new_port_on_the_adapter_plugged_back_exchanges_bytes)
{
    const std::string node = adapterA(); // the test before pulled it out
    ASSERT_FALSE(node.empty()) << "adapter A did not come back";
    CSerialPort port(node, 115200, e8N1, false);
    ASSERT_TRUE(port.m_bOpen);
    char hello[] = "hello again\n";
    port.Write(hello, sizeof hello - 1);
    EXPECT_EQ(ask("EXPECTTEXT 60 hello again"), "OK");
    ASSERT_EQ(ask("SENDTEXT welcome back"), "OK");
    EXPECT_EQ(readFor(port, 13, 60, 60), "welcome back\n");
}

// sercat --reconnect with pipes: what came before and after arrives, input written while
// the adapter was out reaches it once it is back, and sercat ends with its input.
TEST_F(Usb, sercat_reconnects_across_an_unplug_and_sends_what_was_written_meanwhile)
{
    const char* sercat = std::getenv("SERCAT_PATH");
    ASSERT_NE(sercat, nullptr) << "SERCAT_PATH names sercat";
    const std::string node = adapterA();
    ASSERT_FALSE(node.empty()) << "adapter A is not there";
    Child child({sercat, "--reconnect", node});
    child.WriteStdin("first\n");
    ASSERT_EQ(ask("EXPECTTEXT 60 first"), "OK");
    ASSERT_EQ(ask("SENDTEXT before"), "OK");
    ASSERT_TRUE(child.WaitStdout(7, 60)) << child.Stdout();

    // A descriptor of the test's own sees the driver's hang-up; sercat says so at once, not
    // after the library's count of empty reads (1.17 s).
    const int watcher = open(node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watcher, 0);
    ASSERT_EQ(ask("UNPLUG").compare(0, 2, "OK"), 0);
    struct pollfd hangUp = {watcher, POLLIN, 0};
    const auto asked = Clock::now();
    while ((hangUp.revents & POLLHUP) == 0 && std::chrono::duration<double>(Clock::now() - asked).count() < 30)
        poll(&hangUp, 1, 1000);
    const auto hungUp = Clock::now();
    close(watcher); // the adapter's node is freed only once no one holds it
    ASSERT_TRUE(child.WaitStderr("went away; waiting for it to come back", 30)) << child.Stderr();
    const double noticed = std::chrono::duration<double>(Clock::now() - hungUp).count();
    std::printf("sercat said the adapter went away %.3f s after the driver's hang-up\n", noticed);
    EXPECT_LT(noticed, 0.5);
    child.WriteStdin("while away\n");
    ASSERT_EQ(ask("CLEAR"), "OK");
    ASSERT_EQ(ask("PLUG").compare(0, 2, "OK"), 0);
    EXPECT_EQ(waitForNode(1, 30), node) << "the adapter came back under another name";
    ASSERT_TRUE(child.WaitStderr("is back", 60)) << child.Stderr();
    EXPECT_EQ(ask("EXPECTTEXT 60 while away"), "OK") << "input written while the adapter was out";
    ASSERT_EQ(ask("SENDTEXT after"), "OK");
    EXPECT_TRUE(child.WaitStdout(13, 60)) << child.Stdout();
    child.CloseStdin();
    EXPECT_EQ(child.Wait(60), 0) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "before\nafter\n");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    CControl control;
    if (control.Open())
        g_control = &control;
    else
        std::fprintf(stderr, "board_usb_tests: no answer from the host over adapter B\n");
    return RUN_ALL_TESTS();
}
