// SPDX-License-Identifier: MIT
#include "Servers.h"

#include "Programs.h"

#include "common/Clock.h"

#include <arpa/inet.h>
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

} // namespace bench

#endif
