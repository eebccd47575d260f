// SPDX-License-Identifier: MIT
#include "Programs.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench
{

// The first match in PATH order wins, as in a shell's lookup, and /usr/sbin comes last, so it
// never hides a copy found on PATH.
std::string installed(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin";
    for (std::size_t from = 0; from <= dirs.size();)
    {
        // find gives npos at the last entry; min turns that into the string's size, so the rest is
        // taken and the next from ends the loop. For "/bin:/usr/sbin" (14 characters) end is 4,
        // then 14, and from goes 0, 5, 15.
        const std::size_t end = std::min(dirs.find(':', from), dirs.size());
        std::string candidate = dirs.substr(from, end - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = end + 1;
    }
    return "";
}

ProgramOutput outputOf(const std::string& path, const std::vector<std::string>& args, bool errorsToo,
                       const char* setting)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {"", false};
    const pid_t child = fork();
    if (child == 0)
    {
        // The copies dup2 makes don't carry O_CLOEXEC, so standard output survives execv while
        // both original pipe ends close themselves.
        dup2(out[1], STDOUT_FILENO);
        if (errorsToo)
            dup2(out[1], STDERR_FILENO);
        if (setting != nullptr)
            putenv(const_cast<char*>(setting)); // the child's own copy of the environment
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, which would otherwise be flushed twice; 127 leaves succeeded
        // false.
        _exit(127);
    }
    // While the parent holds a write end, read would never report the end of the output.
    close(out[1]);
    ProgramOutput output{"", false};
    char chunk[512];
    // Read to the end before waitpid: a child with more output than the pipe holds would block in
    // write and never exit.
    for (ssize_t n = read(out[0], chunk, sizeof chunk); n > 0; n = read(out[0], chunk, sizeof chunk))
        output.text.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    output.succeeded = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

std::string versionOf(const std::string& path, const char* option)
{
    const std::string text = outputOf(path, {option}, true).text;
    for (std::size_t from = 0; from < text.size();)
    {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        // A matching line holds more than blanks, so find_last_not_of finds a character. "picocom
        // v3.1\r" has its last one at 11, and substr keeps 12 characters.
        if (line.find(" v") != std::string::npos || line.find("version") != std::string::npos)
            return line.substr(0, line.find_last_not_of("\r ") + 1);
        from = end + 1;
    }
    return "";
}

void execute(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void stopChild(pid_t child)
{
    // waitpid blocks until the child is gone and reaps it, so the pid must be a child not waited
    // for yet.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace bench
