// SPDX-License-Identifier: MIT
// A preloaded library that gives a pty the modem lines it lacks, for a program that
// insists on them (ser2net answers a client's DTR or RTS only when its ioctl succeeds,
// and pySerial's rfc2217 client waits for that answer as it opens): TIOCMGET, TIOCMSET,
// TIOCMBIS and TIOCMBIC that the kernel refuses on a terminal are answered from one set
// of lines kept here, with CTS, DSR and CD raised as a cable's far end would. Every other
// call, and those the kernel takes, go through as they are.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

std::atomic<int> s_lines{TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR};

using IoctlCall = int (*)(int, unsigned long, ...);

IoctlCall realIoctl()
{
    static const auto real = reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "ioctl"));
    if (real == nullptr)
        abort();
    return real;
}

bool isModemRequest(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

// DTR and RTS are the only lines a program sets; the others are the far end's.
constexpr int kOwnLines = TIOCM_DTR | TIOCM_RTS;

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = realIoctl()(fd, request, argument);
    if (result == 0 || !isModemRequest(request) || (errno != ENOTTY && errno != EINVAL) || !isatty(fd) ||
        argument == nullptr)
        return result;
    int* bits = static_cast<int*>(argument);
    switch (request)
    {
    case TIOCMGET: *bits = s_lines.load(); break;
    case TIOCMSET: s_lines = (s_lines.load() & ~kOwnLines) | (*bits & kOwnLines); break;
    case TIOCMBIS: s_lines |= *bits & kOwnLines; break;
    default: s_lines &= ~(*bits & kOwnLines); break;
    }
    return 0;
}
