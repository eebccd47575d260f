// SPDX-License-Identifier: MIT
// The pseudo-terminal of --loopback, with an echo peer on its master.
#ifndef SERCAT_LOOPBACK_H
#define SERCAT_LOOPBACK_H

#include <atomic>
#include <string>
#include <thread>

namespace sercat
{

// A pseudo-terminal whose master echoes back everything, for --loopback.
class CLoopback
{
public:
    CLoopback() = default;
    ~CLoopback();
    CLoopback(const CLoopback&) = delete;
    CLoopback& operator=(const CLoopback&) = delete;
    bool Start();
    void Echo(); // starts the echo, once the port has the line in raw mode
    void Stop();
    const std::string& Device() const { return m_sDevice; }

private:
    int m_iMaster = -1;
    std::string m_sDevice;
    std::thread m_peer;
    std::atomic<bool> m_bStop{false};
};

} // namespace sercat

#endif // SERCAT_LOOPBACK_H
