// SPDX-License-Identifier: MIT
#include "Forked.h"

#include "common/WriteAll.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Forks, runs the body in the child and carries its returned string back through a pipe. The
// parent reads until end of file or the deadline, then polls for the child's exit under that same
// deadline. Output read before a timeout is still returned.
ForkedResult RunForked(const std::function<std::string()>& body, double seconds)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {-1, "pipe failed"};
    // Unflushed stdio buffers would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return {-1, "fork failed"};
    }
    if (pid == 0)
    {
        close(pipeFds[0]);
        const std::string output = body();
        common::WriteAll(pipeFds[1], output.data(), output.size());
        // _exit skips the exit handlers and static destructors that belong to the parent.
        _exit(0);
    }
    // While the parent held a write end, read could never report end of file.
    close(pipeFds[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ForkedResult result{-1, ""};
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd wait = {pipeFds[0], POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the child has ended or closed its end
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);

    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result; // status -1: it did not end in time
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A child killed by signal 11 gives 128 + 11 = 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
