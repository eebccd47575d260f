// SPDX-License-Identifier: MIT
#include "io/Traffic.h"

#include <algorithm>

namespace sercat
{

void CTraffic::Arrived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The clock is read under the lock, so a later report never stores an earlier time.
    m_iLastArrivalMs = NowMs();
}

void CTraffic::Sent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iLastSentMs = NowMs();
}

long long CTraffic::LastArrival()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iLastArrivalMs;
}

long long CTraffic::Last()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both start at 0, so this is 0 until something moves.
    return std::max(m_iLastArrivalMs, m_iLastSentMs);
}

} // namespace sercat
