// SPDX-License-Identifier: MIT
// What the device sent, as it sent it (before the views' conversions), for a script that
// waits for it: the reader puts each piece here as well as on the screen, and the session
// takes what is new. The last byte that came, and when, is kept whatever a script does:
// a transfer started just after its receiver's start byte showed on the screen counts
// that byte as its start.
#ifndef SERCAT_WATCH_H
#define SERCAT_WATCH_H

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace sercat
{

class CWatch
{
public:
    CWatch();
    ~CWatch();
    CWatch(const CWatch&) = delete;
    CWatch& operator=(const CWatch&) = delete;

    // From now on (or no longer) the bytes are kept for Take, and their coming wakes
    // WakeFd(). Bytes come with no one watching are not kept.
    void SetWatching(bool watching);
    // The reader's thread: bytes that came.
    void Put(const char* data, std::size_t size);
    // Appends what came since the last Take; empties WakeFd().
    void Take(std::string& into);
    // Readable when bytes came that Take has not taken.
    int WakeFd() const { return m_aWake[0]; }
    // The last byte that came, if one came within `withinMs`; -1 otherwise.
    int LastByteWithin(int withinMs);
    // A transfer has taken it (or run since): no later transfer takes it again.
    void ForgetLastByte();

private:
    // The most kept for Take: a device that sends without end while a script sleeps
    // keeps only the newest.
    static constexpr std::size_t kMostKept = 1u << 20;

    std::mutex m_mutex;
    bool m_bWatching = false;
    std::string m_sCame;
    int m_iLastByte = -1;
    std::chrono::steady_clock::time_point m_lastAt;
    int m_aWake[2] = {-1, -1};
};

} // namespace sercat

#endif // SERCAT_WATCH_H
