// SPDX-License-Identifier: MIT
#include "Servers.h"

#include "Programs.h"

#include "common/Clock.h"
#include "common/WriteAll.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef CSERIALPORT_SERCAT_PATH

namespace bench
{

using common::Clock;
using common::secondsSince;

void stop(const Server& server)
{
    if (server.pid <= 0)
        return;
    stopChild(server.pid);
}

namespace
{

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

} // namespace

// sercat serving the device, its port read from what it says ("sharing DEV on 127.0.0.1:N").
Server startSercat(const std::string& device, bool raw)
{
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    Server server;
    server.pid =
        start({CSERIALPORT_SERCAT_PATH, "-v", raw ? "--listen-raw" : "--listen", "127.0.0.1:0", device}, said[1]);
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

namespace
{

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

} // namespace

// ser2net serving the device by RFC 2217 from a configuration of its own.
Server startSer2net(const std::string& program, const std::string& device, const std::string& directory, bool raw)
{
    const std::string config = directory + "/ser2net.yaml";
    std::ofstream(config) << "%YAML 1.1\n---\nconnection: &shared\n"
                          << "  accepter: " << (raw ? "tcp" : "telnet(rfc2217),tcp") << ",127.0.0.1,0\n"
                          << "  connector: serialdev," << device << ",115200n81,local\n";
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

Ser2netFolder::Ser2netFolder()
{
    char directory[] = "/tmp/cserialport-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr)
        throw std::runtime_error("no scratch directory");
    m_path = directory;
}

Ser2netFolder::~Ser2netFolder()
{
    unlink((m_path + "/ser2net.yaml").c_str());
    unlink((m_path + "/pid").c_str());
    rmdir(m_path.c_str());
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

std::vector<double> RoundTrips(int client)
{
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
    return samples;
}

// What comes on fd until size bytes or 60 s: MB/s from begun (or from the first byte,
// when begun is not given) to the last, or -1 when some were missing.
double CountIn(int fd, std::size_t size, Clock::time_point begun)
{
    std::vector<char> chunk(1 << 16);
    std::size_t got = 0;
    Clock::time_point first = begun;
    const auto started = Clock::now();
    while (got < size && secondsSince(started) < 60)
    {
        struct pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 100) != 1)
            continue;
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EIO)
        {
            // A pty's master while no one has its slave open: ser2net opens the device
            // only as a client comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (n <= 0)
            break;
        if (got == 0 && first == Clock::time_point())
            first = Clock::now();
        got += static_cast<std::size_t>(n);
    }
    return got >= size ? size / secondsSince(first) / 1e6 : -1;
}

std::string Bulk(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 255);
    return bytes;
}

} // namespace bench

#endif
