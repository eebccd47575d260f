// SPDX-License-Identifier: MIT
// --listen, --listen-raw: the port shared over the network. The server's clients are one
// source: the writer's bytes go to the device through the output's conversions, every
// byte the device sends goes to each client, and an RFC 2217 client's commands change
// the line through its owner. The modem lines are looked at every 100 ms while RFC 2217
// clients are there.
#ifndef SERCAT_SOURCES_SHARE_H
#define SERCAT_SOURCES_SHARE_H

#include "io/Watch.h"
#include "session/Port.h"
#include "session/Source.h"
#include "share/LineTarget.h"
#include "share/Server.h"
#include "sources/Keys.h"

#include <memory>
#include <string>

namespace sercat
{

struct CShareSetup
{
    share::CListenSetup listen;
    CKeySetup keys;   // the output's conversions (no escape key)
    bool log = false; // the clients' comings and goings said (-v, or a terminal)
};

class CShareSource : public CSource, private share::CShareHost
{
public:
    CShareSource(const CShareSetup& setup, CPort& port);

    bool Start() override;
    void Prepare(CWaits& waits) override;
    void Ready(const CWaits& waits) override;

private:
    void FromWriter(const char* data, std::size_t size) override;
    bool TakesInput() const override { return m_port.TakesInput(); }
    share::CComPortTarget& Port() override { return m_target; }
    void Log(const std::string& text) override;
    void lookAtModemLines();

    const CShareSetup m_setup;
    CPort& m_port;
    CKeys m_keys;
    share::CLineTarget m_target;
    share::CShareServer m_server;
    CWatch m_watch; // what the device sends, for the clients (the reader puts it there)
    std::chrono::steady_clock::time_point m_lastModemLook;
    std::size_t m_uServerSlot = 0, m_uWatchSlot = 0;
};

} // namespace sercat

#endif // SERCAT_SOURCES_SHARE_H
