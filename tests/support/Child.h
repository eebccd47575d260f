// SPDX-License-Identifier: MIT
// A program run as a child process, with pipes on its standard streams (or given
// descriptors, such as a pty slave for a terminal).
#ifndef CSERIALPORT_TESTS_CHILD_H
#define CSERIALPORT_TESTS_CHILD_H

#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class Child
{
public:
    static constexpr int kPipe = -1;   // the stream is a pipe to and from the test
    static constexpr int kClosed = -2; // the child starts with the stream closed
    // stdinFd / stdoutFd: kPipe, kClosed, or the descriptor the child gets; stderrFd:
    // kPipe or a descriptor (Stderr() is then empty). ownGroup: the child leads a process
    // group of its own, whose parent (this process) is in the same session; the kernel
    // then lets SIGTSTP stop it, which it does not in an orphaned group (as a test's group
    // may be, under a CI runner).
    explicit Child(const std::vector<std::string>& argv, int stdinFd = kPipe, int stdoutFd = kPipe,
                   int stderrFd = kPipe, bool ownGroup = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void WriteStdin(const std::string& bytes);
    void CloseStdin();
    std::string Stdout();
    std::string Stderr();
    // Waits until standard output holds at least `size` bytes.
    bool WaitStdout(std::size_t size, double seconds);
    bool WaitStderr(const std::string& text, double seconds);

    // The exit status, 128 + the signal for a child killed by one, or -1 when it had
    // not ended within `seconds` (it is then killed).
    int Wait(double seconds);
    pid_t Pid() const { return m_pid; }

private:
    void collect(int fd, std::string& into);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_status = -1;
    std::mutex m_mutex;
    std::string m_stdout, m_stderr;
    std::vector<std::thread> m_collectors;
};

#endif // CSERIALPORT_TESTS_CHILD_H
