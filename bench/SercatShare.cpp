// SPDX-License-Identifier: MIT
// A port shared over loopback by RFC 2217: sercat --listen beside ser2net, in the same run
// on the same kind of pty, reached by a telnet client that asks for no option. A byte's
// round trip to a device that echoes, and throughput each way; the library's own figures
// (measured earlier in the run) stated beside them as the floor.
#include "Figures.h"
#include "Measurements.h"
#include "Programs.h"
#include "Servers.h"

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

constexpr std::size_t kShareBulk = 4 << 20;

struct Figures
{
    double roundTripMedian = -1, roundTripMax = -1, toDevice = -1, fromDevice = -1;
};

// A byte to the device and its echo back, 40 times; then kShareBulk bytes each way, the other
// end counting.
Figures measure(Pty& device, int port)
{
    Figures figures;
    const int client = connectTo(port);
    settle(client, 300);
    {
        common::EchoPeer echo(device.Master());
        std::vector<double> samples = RoundTrips(client);
        std::sort(samples.begin(), samples.end());
        if (samples.front() >= 0)
        {
            figures.roundTripMedian = samples[samples.size() / 2];
            figures.roundTripMax = samples.back();
        }
    }
    const std::string data = Bulk(kShareBulk);
    {
        const auto begun = Clock::now();
        std::thread writer([&] { common::WriteAll(client, data.data(), data.size()); });
        figures.toDevice = CountIn(device.Master(), kShareBulk, begun);
        writer.join();
    }
    {
        const auto begun = Clock::now();
        std::thread writer([&] { common::WriteAll(device.Master(), data.data(), data.size()); });
        figures.fromDevice = CountIn(client, kShareBulk, begun);
        writer.join();
    }
    close(client);
    return figures;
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
        const Ser2netFolder folder;
        {
            Pty device;
            const Server server = startSer2net(ser2net, device.SlavePath(), folder.Path());
            if (server.port != 0)
            {
                theirs = measure(device, server.port);
                baselineName = versionOf(ser2net, "-v") + ", same run";
            }
            stop(server);
        }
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
