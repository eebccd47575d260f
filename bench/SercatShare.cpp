// SPDX-License-Identifier: MIT
// A port shared over loopback by RFC 2217: sercat --listen beside ser2net, in the same run
// on the same kind of pty, reached by a telnet client that asks for no option. A byte's
// round trip to a device that echoes, and throughput each way; the library's own figures
// (measured earlier in the run) stated beside them as the floor.
#include "Figures.h"
#include "Measurements.h"
#include "Programs.h"

#include "common/Clock.h"
#include "common/EchoPeer.h"
#include "common/Pty.h"
#include "common/WriteAll.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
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

constexpr std::size_t kBulk = 4 << 20;

// A server on a device: its pid, and the loopback port it listens on (0 when it did not).
struct Server
{
    pid_t pid = -1;
    int port = 0;
};

void stop(const Server& server)
{
    if (server.pid <= 0)
        return;
    stopChild(server.pid);
}

pid_t start(const std::vector<std::string>& argv, int errorOut)
{
    const pid_t child = fork();
    if (child == 0)
    {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(errorOut >= 0 ? errorOut : null, STDERR_FILENO);
        execute(argv);
    }
    return child;
}

// sercat serving the device, its port read from what it says ("sharing DEV on 127.0.0.1:N").
Server startSercat(const std::string& device)
{
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    Server server;
    server.pid = start({CSERIALPORT_SERCAT_PATH, "-v", "--listen", "127.0.0.1:0", device}, said[1]);
    close(said[1]);
    std::string text;
    const auto begun = Clock::now();
    while (server.port == 0 && secondsSince(begun) < 20)
    {
        struct pollfd wait = {said[0], POLLIN, 0};
        char chunk[512];
        if (poll(&wait, 1, 100) != 1)
            continue;
        const ssize_t n = read(said[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
        const std::size_t at = text.find(" on 127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            server.port = std::atoi(text.c_str() + at + 14);
    }
    close(said[0]); // sercat's later lines meet a closed pipe, which it ignores
    return server;
}

// The IPv4 port a process listens on: its sockets' inodes found in /proc/net/tcp.
int listeningPort(pid_t pid)
{
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str()))
    {
        while (const dirent* entry = readdir(dir))
        {
            char target[64] = {};
            const std::string link = fds + "/" + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 8 && std::strncmp(target, "socket:[", 8) == 0)
                inodes.insert(std::string(target + 8, std::strlen(target) - 9));
        }
        closedir(dir);
    }
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && inodes.count(inode) != 0) // LISTEN
            return static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return 0;
}

// ser2net serving the device by RFC 2217 from a configuration of its own.
Server startSer2net(const std::string& program, const std::string& device, const std::string& directory)
{
    const std::string config = directory + "/ser2net.yaml";
    std::ofstream(config) << "%YAML 1.1\n---\nconnection: &shared\n"
                             "  accepter: telnet(rfc2217),tcp,127.0.0.1,0\n"
                             "  connector: serialdev,"
                          << device << ",115200n81,local\n";
    Server server;
    // -n: in the foreground; -u: no UUCP lock files.
    server.pid = start({program, "-n", "-u", "-c", config, "-P", directory + "/pid"}, -1);
    const auto begun = Clock::now();
    while (server.port == 0 && secondsSince(begun) < 20)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.port = listeningPort(server.pid);
    }
    return server;
}

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no connection to the server");
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// What comes within the time, thrown away: the server's option requests, left unanswered
// (the client asks for nothing and takes the data as it is).
void settle(int fd, int ms)
{
    const auto begun = Clock::now();
    char chunk[512];
    while (secondsSince(begun) * 1e3 < ms)
    {
        struct pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 20) == 1 && read(fd, chunk, sizeof chunk) <= 0)
            return;
    }
}

struct Figures
{
    double roundTripMedian = -1, roundTripMax = -1, toDevice = -1, fromDevice = -1;
};

// Bulk data with no 0xFF in it: telnet's IAC, which a client doubles, left out of the
// figures.
std::string bulk(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 255);
    return bytes;
}

// A byte to the device and its echo back, 40 times; then kBulk bytes each way, the other
// end counting.
Figures measure(Pty& device, int port)
{
    Figures figures;
    const int client = connectTo(port);
    settle(client, 300);
    {
        common::EchoPeer echo(device.Master());
        std::vector<double> samples;
        for (int i = 0; i < 40; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const char key = static_cast<char>('a' + i % 26);
            const auto sent = Clock::now();
            common::WriteAll(client, &key, 1);
            char back = 0;
            struct pollfd wait = {client, POLLIN, 0};
            while (back != key && secondsSince(sent) < 2)
                if (poll(&wait, 1, 100) == 1 && read(client, &back, 1) != 1)
                    break;
            samples.push_back(back == key ? secondsSince(sent) * 1e3 : -1);
        }
        std::sort(samples.begin(), samples.end());
        if (samples.front() >= 0)
        {
            figures.roundTripMedian = samples[samples.size() / 2];
            figures.roundTripMax = samples.back();
        }
    }
    const std::string data = bulk(kBulk);
    std::vector<char> chunk(1 << 16);
    auto drainCounting = [&](int fd, const Clock::time_point& begun) {
        std::size_t got = 0;
        while (got < kBulk && secondsSince(begun) < 60)
        {
            struct pollfd wait = {fd, POLLIN, 0};
            if (poll(&wait, 1, 100) != 1)
                continue;
            const ssize_t n = read(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got == kBulk ? kBulk / secondsSince(begun) / 1e6 : -1;
    };
    {
        const auto begun = Clock::now();
        std::thread writer([&] { common::WriteAll(client, data.data(), data.size()); });
        figures.toDevice = drainCounting(device.Master(), begun);
        writer.join();
    }
    {
        const auto begun = Clock::now();
        std::thread writer([&] { common::WriteAll(device.Master(), data.data(), data.size()); });
        figures.fromDevice = drainCounting(client, begun);
        writer.join();
    }
    close(client);
    return figures;
}

double figureNamed(const char* name)
{
    for (const Figure& figure : figures())
        if (figure.name == name)
            return figure.value;
    return -1;
}

} // namespace

void sercatShare()
{
    if (access(CSERIALPORT_SERCAT_PATH, X_OK) != 0)
        return;
    Figures ours, theirs;
    {
        Pty device;
        const Server server = startSercat(device.SlavePath());
        if (server.port != 0)
            ours = measure(device, server.port);
        stop(server);
    }
    std::string baselineName = "no ser2net here";
    const std::string ser2net = installed("ser2net");
    if (!ser2net.empty())
    {
        char directory[] = "/tmp/cserialport-bench-XXXXXX";
        if (mkdtemp(directory) == nullptr)
            throw std::runtime_error("no scratch directory");
        {
            Pty device;
            const Server server = startSer2net(ser2net, device.SlavePath(), directory);
            if (server.port != 0)
            {
                theirs = measure(device, server.port);
                baselineName = versionOf(ser2net, "-v") + ", same run";
            }
            stop(server);
        }
        unlink((std::string(directory) + "/ser2net.yaml").c_str());
        unlink((std::string(directory) + "/pid").c_str());
        rmdir(directory);
    }
    if (ours.toDevice < 0 || ours.fromDevice < 0)
        throw std::runtime_error("sercat --listen: bytes lost on the way");
    char floor[160];
    std::snprintf(floor, sizeof floor, "the library's floor: Read latency %.2f ms, receive %.0f MB/s, write %.0f MB/s",
                  figureNamed("Read latency, median"), figureNamed("receive throughput"),
                  figureNamed("write throughput"));
    add({"sercat --listen round trip, median", "ms", ours.roundTripMedian, baselineName, theirs.roundTripMedian,
         "a byte through RFC 2217 to a device that echoes and back, 40 times; " + std::string(floor)});
    add({"sercat --listen round trip, max", "ms", ours.roundTripMax, baselineName, theirs.roundTripMax, ""});
    add({"sercat --listen, client to device", "MB/s", ours.toDevice, baselineName, theirs.toDevice,
         "4 MiB over loopback", -1, true});
    add({"sercat --listen, device to client", "MB/s", ours.fromDevice, baselineName, theirs.fromDevice,
         "4 MiB over loopback", -1, true});
}

} // namespace bench

#endif
