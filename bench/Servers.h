// SPDX-License-Identifier: MIT
// The servers of a shared port the benchmark measures, on a pty of its own: sercat
// --listen and ser2net, each on loopback; and a plain TCP client's connection to one.
#ifndef CSERIALPORT_BENCH_SERVERS_H
#define CSERIALPORT_BENCH_SERVERS_H

#include "common/Clock.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench
{

// A server on a device: its pid, and the loopback port it listens on (0 when it did not).
struct Server
{
    pid_t pid = -1;
    int port = 0;
};

void stop(const Server& server);
// sercat serving the device (CSERIALPORT_SERCAT_PATH --listen, or --listen-raw).
Server startSercat(const std::string& device, bool raw = false);
// ser2net serving the device by RFC 2217 (or raw TCP), its configuration in directory.
Server startSer2net(const std::string& program, const std::string& device, const std::string& directory,
                    bool raw = false);
// A folder of ser2net's own (its configuration, its pid file), removed with them at the end.
class Ser2netFolder
{
public:
    Ser2netFolder();
    ~Ser2netFolder();
    Ser2netFolder(const Ser2netFolder&) = delete;
    Ser2netFolder& operator=(const Ser2netFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
// A connection to the server's port on 127.0.0.1, TCP_NODELAY on.
int connectTo(int port);
// What comes within the time, thrown away.
void settle(int fd, int ms);
// A byte to the device (which echoes) and back through the client's connection, 40
// times 20 ms apart: each in ms, -1 for one that did not come back within 2 s.
std::vector<double> RoundTrips(int client);
// What comes on fd until size bytes or 60 s: MB/s from begun (or from the first byte,
// when begun is not given) to the last, or -1 when some were missing.
double CountIn(int fd, std::size_t size, common::Clock::time_point begun = common::Clock::time_point());
// Bulk data with no 0xFF in it: telnet's IAC, which a client doubles, left out of the
// figures.
std::string Bulk(std::size_t size);

} // namespace bench

#endif // CSERIALPORT_BENCH_SERVERS_H
