// SPDX-License-Identifier: MIT
#include "PortTest.h"

#include "serial/MutexLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <thread>

// Helpers that look at the captured log, a running port and the process from the test's own
// thread. The log helpers filter its lines by format. The waiting helpers poll: WaitBuffered
// passes Buffered to WaitUntil, and each look takes the port's buffer mutex afresh, so the buffer
// can fill between looks. A timeout shows only in the returned value, so callers must check it.
std::vector<LogLine> PortTest::LinesOf(const std::string& format)
{
    std::vector<LogLine> found;
    for (const LogLine& line : Log().Lines())
        if (line.format == format)
            found.push_back(line);
    return found;
}

std::vector<std::string> PortTest::OpeningFormats()
{
    std::vector<std::string> formats;
    for (const LogLine& line : Log().Lines())
        if (line.format.compare(0, 7, "PIDLOG ") != 0)
            formats.push_back(line.format);
    return formats;
}

std::size_t PortTest::Buffered(CSerialPort& port)
{
    cserialport::CMutexLock lock(port.m_pPrivate->m_bufferMutex);
    return port.m_pPrivate->m_buffer.size();
}

bool PortTest::WaitUntil(const std::function<bool()>& predicate, double seconds)
{
    const auto start = Clock::now();
    while (!predicate())
    {
        // The predicate gets one last look after the time is up, so a condition met during the
        // final sleep still counts.
        if (secondsSince(start) > seconds)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool PortTest::WaitBuffered(CSerialPort& port, std::size_t n, double seconds)
{
    return WaitUntil([&] { return Buffered(port) >= n; }, seconds);
}

std::string PortTest::ReadAll(CSerialPort& port, std::size_t want, double seconds)
{
    std::string got;
    std::vector<char> chunk(want);
    const auto start = Clock::now();
    while (got.size() < want && secondsSince(start) < seconds)
    {
        // Asking only for what is missing keeps each Read within chunk, which holds `want` bytes.
        unsigned int n = port.Read(chunk.data(), static_cast<unsigned int>(want - got.size()), 100);
        got.append(chunk.data(), n);
    }
    return got;
}

int PortTest::ThreadsInProcess()
{
    int count = 0;
    // Linux lists one numeric directory per thread here; if it cannot be opened the count is 0.
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

bool PortTest::IsOpenDescriptor(int fd)
{
    // F_GETFD changes nothing and fails on a closed descriptor.
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

std::string PortTest::AllBytes(int rounds)
{
    std::string bytes;
    for (int round = 0; round < rounds; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    return bytes;
}
