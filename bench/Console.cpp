// SPDX-License-Identifier: MIT
#include "Console.h"

#include "Programs.h"

#include "common/Clock.h"
#include "common/WriteAll.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace bench
{

using common::Clock;
using common::secondsSince;

pid_t startOnTerminal(const std::vector<std::string>& argv, const std::string& terminal)
{
    const pid_t child = fork();
    if (child == 0)
    {
        // Must precede the open: only a session leader without a controlling terminal gains one by
        // opening it.
        setsid();
        const int fd = open(terminal.c_str(), O_RDWR); // the controlling terminal, as in a login
        const int null = open("/dev/null", O_WRONLY);
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execute(argv);
    }
    return child;
}

void drain(int master)
{
    char chunk[4096];
    struct pollfd wait = {master, POLLIN, 0};
    // The zero timeout ends the loop once nothing is waiting; a failed read ends it too.
    while (poll(&wait, 1, 0) == 1 && read(master, chunk, sizeof chunk) > 0)
    {
    }
}

double keyToEcho(int console, char key)
{
    const auto sent = Clock::now();
    common::WriteAll(console, &key, 1);
    while (secondsSince(sent) < 2)
    {
        // Waits in slices of 100 ms, so the 2 s limit is checked even when nothing arrives.
        struct pollfd wait = {console, POLLIN, 0};
        char chunk[256];
        if (poll(&wait, 1, 100) != 1)
            continue;
        // The key counts anywhere in the chunk, so older output holding that character must be
        // drained beforehand.
        const ssize_t n = read(console, chunk, sizeof chunk);
        if (n > 0 && std::memchr(chunk, key, static_cast<std::size_t>(n)) != nullptr)
            return secondsSince(sent) * 1e3;
    }
    return -1;
}

void medianAndMax(std::vector<double> samples, double& median, double& most)
{
    std::sort(samples.begin(), samples.end());
    // Sorting puts a -1 first, so this one look covers every sample.
    if (samples.empty() || samples.front() < 0)
        return; // an echo that never came: no figure
    // With an even count, the upper middle: of 4 samples, the third smallest.
    median = samples[samples.size() / 2];
    most = samples.back();
}

} // namespace bench
