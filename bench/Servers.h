// SPDX-License-Identifier: MIT
// The servers of a shared port the benchmark measures, on a pty of its own: sercat
// --listen and ser2net, each on loopback; and a plain TCP client's connection to one.
#ifndef CSERIALPORT_BENCH_SERVERS_H
#define CSERIALPORT_BENCH_SERVERS_H

#include <string>
#include <sys/types.h>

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
// A connection to the server's port on 127.0.0.1, TCP_NODELAY on.
int connectTo(int port);
// What comes within the time, thrown away.
void settle(int fd, int ms);

} // namespace bench

#endif // CSERIALPORT_BENCH_SERVERS_H
