// SPDX-License-Identifier: MIT
// When bytes last came and went, which the reader and the session both need.
#ifndef SERCAT_TRAFFIC_H
#define SERCAT_TRAFFIC_H

#include <chrono>
#include <mutex>

namespace sercat
{

// When bytes last came from the port and last went to it, in ms since the session began.
// A lock rather than 64-bit atomics, which 32-bit MIPS has no instructions for.
class CTraffic
{
public:
    long long NowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }
    void Arrived();
    void Sent();
    long long LastArrival();
    long long Last(); // either way

private:
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::mutex m_mutex;
    long long m_iLastArrivalMs = 0, m_iLastSentMs = 0;
};

} // namespace sercat

#endif // SERCAT_TRAFFIC_H
