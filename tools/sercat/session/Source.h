// SPDX-License-Identifier: MIT
// What plugs into the session's loop: a source brings bytes or events (the keys, a file
// being fed, a script, the network's clients). Before each wait it adds its descriptors
// and its deadline; after it, it takes what is ready. The loop knows no source by name.
// While a transfer holds the port the loop does not run, so no source does either; while
// the device is away the loop goes on, and each source does what it may without a port
// (the commands say "not connected").
#ifndef SERCAT_SESSION_SOURCE_H
#define SERCAT_SESSION_SOURCE_H

#include <cstddef>
#include <poll.h>
#include <vector>

namespace sercat
{

// One wait of the loop: every source's descriptors, and the nearest deadline.
class CWaits
{
public:
    // timeoutMs: the loop's own deadline; -1 for none.
    explicit CWaits(int timeoutMs) : m_iTimeoutMs(timeoutMs) {}

    // A descriptor to poll (-1 is skipped by poll); returns its slot for Events.
    std::size_t Add(int fd, short events)
    {
        m_descriptors.push_back({fd, events, 0});
        return m_descriptors.size() - 1;
    }
    // What the wait reported for a slot.
    short Events(std::size_t slot) const { return m_descriptors[slot].revents; }
    // The wait ends within ms at most; a negative ms sets no deadline.
    void Within(int ms)
    {
        if (ms >= 0 && (m_iTimeoutMs < 0 || ms < m_iTimeoutMs))
            m_iTimeoutMs = ms;
    }
    int TimeoutMs() const { return m_iTimeoutMs; }
    // The descriptors as poll takes them (a source that keeps a list of its own adds
    // and reads them here).
    std::vector<struct pollfd>& Descriptors() { return m_descriptors; }
    const std::vector<struct pollfd>& Descriptors() const { return m_descriptors; }

private:
    std::vector<struct pollfd> m_descriptors;
    int m_iTimeoutMs;
};

// What a source may tell the loop about the session's end.
class CLoop
{
public:
    virtual ~CLoop() = default;
    virtual void Quit() = 0;
    // Standard input ended, or failed with errno error.
    virtual void InputEnded() = 0;
    virtual void InputFailed(int error) = 0;
    // The session ends with this status (a script that ends it).
    virtual void EndWith(int status) = 0;
    // The status the session ends with when nothing else decides it: the last script's,
    // on a terminal where the session goes on after it.
    virtual void Carry(int status) = 0;
};

class CSource
{
public:
    virtual ~CSource() = default;
    // Once, before the device's bytes are read; false when the session cannot start
    // (the source said why).
    virtual bool Start() { return true; }
    // Before each wait: descriptors and a deadline, from the state the source is in.
    virtual void Prepare(CWaits& waits) = 0;
    // After the wait: what was ready for the descriptors it added.
    virtual void Ready(const CWaits& waits) = 0;
    // The device went away: what runs on it ends. True when the source said so itself.
    virtual bool DeviceGone() { return false; }
};

} // namespace sercat

#endif // SERCAT_SESSION_SOURCE_H
