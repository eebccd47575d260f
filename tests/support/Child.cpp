// SPDX-License-Identifier: MIT
#include "Child.h"

#include "common/WriteAll.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Starts a program with posix_spawnp, feeds its standard input and gathers its output. Each piped
// output stream has a thread that reads it to end of file into a string under m_mutex, so a full
// pipe does not hold the child up while the test is busy. The waits poll those strings, or
// waitpid, every 5 ms. Wait reaps the child and, if it ended in time, joins the threads, so its
// output is then complete; the destructor does what is left.
extern char** environ;

Child::Child(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd, bool ownGroup)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children: a write end held there would delay end
    // of file for the reader.
    if ((stdinFd == kPipe && pipe2(in, O_CLOEXEC) != 0) || (stdoutFd == kPipe && pipe2(out, O_CLOEXEC) != 0) ||
        (stderrFd == kPipe && pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& stream : {std::make_pair(stdinFd == kPipe ? in[0] : stdinFd, STDIN_FILENO),
                               std::make_pair(stdoutFd == kPipe ? out[1] : stdoutFd, STDOUT_FILENO)})
    {
        if (stream.first == kClosed)
            posix_spawn_file_actions_addclose(&actions, stream.second);
        else
            posix_spawn_file_actions_adddup2(&actions, stream.first, stream.second);
    }
    posix_spawn_file_actions_adddup2(&actions, stderrFd == kPipe ? err[1] : stderrFd, STDERR_FILENO);
    // Skips the -1 of pipes not made, and 0 to 2, which are the child's own streams by now.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        if (fd > STDERR_FILENO)
            posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup)
    {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    // The error comes back as the return value, not in errno.
    const int failed = posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + argv[0]);

    if (stdinFd == kPipe)
    {
        close(in[0]);
        m_stdin = in[1];
    }
    if (stdoutFd == kPipe)
    {
        // While this process held the write end too, collect would never see end of file.
        close(out[1]);
        m_collectors.emplace_back([this, fd = out[0]] { collect(fd, m_stdout); });
    }
    if (stderrFd == kPipe)
    {
        close(err[1]);
        m_collectors.emplace_back([this, fd = err[0]] { collect(fd, m_stderr); });
    }
}

Child::~Child()
{
    CloseStdin();
    // Wait(0) kills a child that is still running; -2 marks one already killed and reaped, whose
    // pid must not be signalled again.
    if (m_status == -1 && m_pid > 0)
        Wait(0);
    for (std::thread& collector : m_collectors)
        collector.join();
}

void Child::collect(int fd, std::string& into)
{
    char chunk[4096];
    for (;;)
    {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Locked only for the append, never during the blocking read, so Stdout() and Stderr()
        // stay responsive.
        std::lock_guard<std::mutex> lock(m_mutex);
        into.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
}

void Child::WriteStdin(const std::string& bytes)
{
    // A child that has ended (sercat refusing its device at once) closed its input: the
    // bytes go nowhere, and what the child did is for its output and status to say. The
    // SIGPIPE of that write is blocked on this thread and taken back, so that it ends
    // neither the test nor, through an inherited setting, any later child.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const int error = common::WriteAll(m_stdin, bytes.data(), bytes.size()) ? 0 : errno;
    if (error == EPIPE)
    {
        const struct timespec now = {0, 0};
        // The zero timeout takes the pending SIGPIPE without waiting; it must go before the old
        // mask returns, or it would be delivered then.
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error != 0 && error != EPIPE)
        throw std::runtime_error("write to the child failed");
}

void Child::CloseStdin()
{
    if (m_stdin >= 0)
        close(m_stdin);
    m_stdin = -1;
}

std::string Child::Stdout()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stdout;
}

std::string Child::Stderr()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stderr;
}

namespace
{
template <typename Predicate>
bool waitFor(Predicate predicate, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate())
    {
        // One last look after the deadline counts what came true during the final sleep.
        if (std::chrono::steady_clock::now() > end)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
} // namespace

bool Child::WaitStdout(std::size_t size, double seconds)
{
    return waitFor([&] { return Stdout().size() >= size; }, seconds);
}

bool Child::WaitStderr(const std::string& text, double seconds)
{
    return waitFor([&] { return Stderr().find(text) != std::string::npos; }, seconds);
}

int Child::Wait(double seconds)
{
    // A reaped child cannot be waited for again, so the first result is kept.
    if (m_status != -1)
        return m_status;
    int raw = 0;
    const bool ended = waitFor([&] { return waitpid(m_pid, &raw, WNOHANG) == m_pid; }, seconds);
    if (!ended)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &raw, 0);
        m_status = -2; // not reported as an exit status
        return -1;
    }
    // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
    m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // The child has closed its ends of the pipes: collect what is left in them.
    for (std::thread& collector : m_collectors)
        collector.join();
    // Emptied so that the destructor does not join the same threads twice, which would throw.
    m_collectors.clear();
    return m_status;
}
