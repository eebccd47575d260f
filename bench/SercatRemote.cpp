// SPDX-License-Identifier: MIT
// sercat as the client of a port another machine shares (rfc2217://), on loopback, beside
// pySerial's rfc2217:// client on the same servers in the same run: a key's echo on
// sercat's terminal beside the server's own round trip (a telnet client's byte there and
// back), so that what the client adds shows; and 4 MiB each way through the client.
#include "Console.h"
#include "Figures.h"
#include "Measurements.h"
#include "Programs.h"
#include "Servers.h"

#include "common/Clock.h"
#include "common/EchoPeer.h"
#include "common/Pty.h"
#include "common/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef CSERIALPORT_SERCAT_PATH

namespace bench
{

namespace
{

using common::Clock;
using common::Pty;
using common::secondsSince;

constexpr std::size_t kRemoteBulk = 4 << 20;
// pySerial's client parses what comes a byte at a time in Python: 1 MiB is enough for
// its rate, and keeps the run short.
constexpr std::size_t kPySerialBulk = 1 << 20;

struct Client
{
    double echoMedian = -1, echoMax = -1, toDevice = -1, fromDevice = -1;
};

std::string urlOf(int port)
{
    return "rfc2217://127.0.0.1:" + std::to_string(port);
}

// A byte to the device that echoes and back through the server, by a telnet client that
// asks for nothing: the server's and the network's own time, 40 times, the median.
double serverRoundTrip(Pty& device, int port)
{
    common::EchoPeer echo(device.Master());
    const int client = connectTo(port);
    settle(client, 300);
    const std::vector<double> samples = RoundTrips(client);
    close(client);
    double median = -1, most = -1;
    medianAndMax(samples, median, most);
    return median;
}

// sercat URL on a terminal: 40 keys 50 ms apart, each to its echo on the screen.
void sercatEchoes(Pty& device, const std::string& url, Client& result)
{
    common::EchoPeer echo(device.Master());
    Pty console;
    const pid_t child = startOnTerminal({CSERIALPORT_SERCAT_PATH, url}, console.SlavePath());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    drain(console.Master());
    std::vector<double> samples;
    for (int i = 0; i < 40; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        samples.push_back(keyToEcho(console.Master(), static_cast<char>('a' + i % 26)));
    }
    stopChild(child);
    medianAndMax(samples, result.echoMedian, result.echoMax);
}

// A program with pipes for standard input and output.
pid_t startPiped(const std::vector<std::string>& argv, int& input, int& output)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execute(argv);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    return child;
}

// A line the program wrote on the pipe within 120 s.
std::string lineFrom(int fd)
{
    std::string line;
    char c = 0;
    const auto begun = Clock::now();
    while (secondsSince(begun) < 120)
    {
        struct pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 100) != 1)
            continue;
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

// kRemoteBulk piped into sercat URL, counted at the device from the first byte; then kRemoteBulk
// from the device, counted on sercat's standard output from the first byte written.
void sercatBulk(Pty& device, const std::string& url, Client& result)
{
    const std::string data = Bulk(kRemoteBulk);
    int input = -1, output = -1;
    const pid_t child = startPiped({CSERIALPORT_SERCAT_PATH, url}, input, output);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // connected, the line set
    {
        std::thread writer([&] { common::WriteAll(input, data.data(), data.size()); });
        result.toDevice = CountIn(device.Master(), kRemoteBulk);
        writer.join();
    }
    {
        const auto begun = Clock::now();
        std::thread writer([&] { common::WriteAll(device.Master(), data.data(), data.size()); });
        result.fromDevice = CountIn(output, kRemoteBulk, begun);
        writer.join();
    }
    close(input);
    stopChild(child);
    close(output);
}

// pySerial's client: "echo" prints the median and the largest of 40 keys' round trips,
// "send" writes size bytes, "receive" says "ready" and prints when the last of size bytes
// came, on the monotonic clock (the steady clock's here).
const char* const kPySerial = R"(
import serial, sys, time
url, mode, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
port = serial.serial_for_url(url, baudrate=115200, timeout=2)
time.sleep(0.3)
port.reset_input_buffer()
if mode == "echo":
    samples = []
    for i in range(40):
        time.sleep(0.05)
        key = bytes([97 + i % 26])
        sent = time.monotonic()
        port.write(key)
        while port.read(1) != key and time.monotonic() - sent < 2:
            pass
        samples.append((time.monotonic() - sent) * 1e3)
    samples.sort()
    print("%f %f" % (samples[20], samples[-1]), flush=True)
elif mode == "send":
    port.write(bytes((i * 7 + i // 251) % 255 for i in range(size)))
    time.sleep(5)
else:
    print("ready", flush=True)
    got = 0
    while got < size:
        data = port.read(min(size - got, max(1, port.in_waiting)))
        if not data:
            break
        got += len(data)
    print("%.6f" % (time.monotonic() if got == size else -1), flush=True)
)";

std::vector<std::string> pySerialRun(const std::string& url, const char* mode, std::size_t size)
{
    // Without waiting for the answers to DTR and RTS, which ser2net gives on a pty only
    // when its ioctl succeeds: pySerial would refuse to open.
    return {"/usr/bin/python3", "-c", kPySerial, url + "?ign_set_control", mode, std::to_string(size)};
}

bool havePySerial()
{
    if (access("/usr/bin/python3", X_OK) != 0)
        return false;
    int input = -1, output = -1;
    const pid_t child = startPiped({"/usr/bin/python3", "-c", "import serial"}, input, output);
    close(input);
    close(output);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Client pySerial(Pty& device, const std::string& url)
{
    Client result;
    int input = -1, output = -1;
    {
        common::EchoPeer echo(device.Master());
        const pid_t child = startPiped(pySerialRun(url, "echo", 0), input, output);
        std::sscanf(lineFrom(output).c_str(), "%lf %lf", &result.echoMedian, &result.echoMax);
        stopChild(child);
        close(input);
        close(output);
    }
    {
        const pid_t child = startPiped(pySerialRun(url, "send", kPySerialBulk), input, output);
        result.toDevice = CountIn(device.Master(), kPySerialBulk);
        stopChild(child);
        close(input);
        close(output);
    }
    {
        const pid_t child = startPiped(pySerialRun(url, "receive", kPySerialBulk), input, output);
        if (lineFrom(output) == "ready")
        {
            const std::string data = Bulk(kPySerialBulk);
            const double begun =
                std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); // CLOCK_MONOTONIC
            std::thread writer([&] { common::WriteAll(device.Master(), data.data(), data.size()); });
            double last = -1;
            std::sscanf(lineFrom(output).c_str(), "%lf", &last);
            writer.join();
            if (last > begun)
                result.fromDevice = kPySerialBulk / (last - begun) / 1e6;
        }
        stopChild(child);
        close(input);
        close(output);
    }
    return result;
}

// One server's figures: sercat's client and pySerial's on it, each on a server of its own
// (a fresh device), the server's round trip beside.
void measureOn(const std::string& serverName, const std::function<Server(const std::string&)>& serve, bool withPySerial)
{
    Client ours, theirs;
    double trip = -1;
    for (int run = 0; run < (withPySerial ? 2 : 1); ++run)
    {
        Pty device;
        const Server server = serve(device.SlavePath());
        if (server.port == 0)
            return;
        const std::string url = urlOf(server.port);
        if (run == 0)
        {
            trip = serverRoundTrip(device, server.port);
            sercatEchoes(device, url, ours);
            sercatBulk(device, url, ours);
        }
        else
            theirs = pySerial(device, url);
        stop(server);
    }
    if (ours.toDevice < 0 || ours.fromDevice < 0)
        throw std::runtime_error("sercat rfc2217:// to " + serverName + ": bytes lost on the way");
    const std::string base = "sercat rfc2217:// to " + serverName;
    const std::string peer = withPySerial ? "pySerial's rfc2217://, same run" : "no pySerial here";
    char note[200];
    std::snprintf(note, sizeof note,
                  "40 keys 50 ms apart on sercat's terminal; the server's own round trip %.2f ms; the local "
                  "port's echo %.2f ms",
                  trip, figureNamed("sercat key to echo, steady, median"));
    add({base + ", key to echo, median", "ms", ours.echoMedian, peer, theirs.echoMedian, note});
    add({base + ", key to echo, max", "ms", ours.echoMax, peer, theirs.echoMax, ""});
    add({base + ", the client's own cost", "ms", ours.echoMedian - trip, "the server's round trip", trip,
         "the echo's median less the server's round trip", 1});
    add({base + ", to the device", "MB/s", ours.toDevice, peer, theirs.toDevice,
         "4 MiB piped in (pySerial: 1 MiB), first byte to last", -1, true});
    add({base + ", from the device", "MB/s", ours.fromDevice, peer, theirs.fromDevice,
         "4 MiB to standard output (pySerial: 1 MiB read), from the device's first byte", -1, true});
}

} // namespace

void sercatRemote()
{
    if (access(CSERIALPORT_SERCAT_PATH, X_OK) != 0)
        return;
    const bool withPySerial = havePySerial();
    measureOn(
        "sercat --listen", [](const std::string& device) { return startSercat(device); }, withPySerial);
    const std::string ser2net = installed("ser2net");
    if (ser2net.empty())
        return;
    const Ser2netFolder folder;
    measureOn(
        "ser2net", [&](const std::string& device) { return startSer2net(ser2net, device, folder.Path()); },
        withPySerial);
}

} // namespace bench

#endif
