// SPDX-License-Identifier: MIT
// The port shared over the network (--listen: RFC 2217; --listen-raw: plain TCP). One
// client writes (the oldest), the others watch: what they send is dropped, and they are
// told once. Every client that reads gets every byte the device sends, in order, from
// a queue of its own: one that stops reading holds up no one, and past its queue's
// bound it is let go. Dead peers are found by TCP keepalive. A client can change only
// the port's settings that RFC 2217 names, through the host, and only while it writes (a
// watcher's commands are answered with the settings as they are); nothing it sends runs
// or opens anything. Runs on the session's thread, inside its poll.
#ifndef SERCAT_SHARE_SERVER_H
#define SERCAT_SHARE_SERVER_H

#include "share/ComPort.h"
#include "share/Telnet.h"

#include <cstddef>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace sercat
{
namespace share
{

struct CListenSetup
{
    std::string address = "127.0.0.1"; // any other only when given (0.0.0.0, ::)
    std::string port;
    bool telnet = true; // RFC 2217; false: bytes as they are
    unsigned int clients = 4;
};

// Parses "[ADDRESS:]PORT" ("4000", "0.0.0.0:4000", "[::1]:4000"); false with the reason.
bool ParseListenAddress(const std::string& text, CListenSetup& setup, std::string& error);

// What the server needs of the session.
class CShareHost
{
public:
    virtual ~CShareHost() = default;
    // The writer's bytes, for the device (through the output path of the keys).
    virtual void FromWriter(const char* data, std::size_t size) = 0;
    // Whether the output takes more now: the writer is read only as fast as the device takes it.
    virtual bool TakesInput() const = 0;
    virtual CComPortTarget& Port() = 0;
    // A line for the log (-v): connections, disconnections and why.
    virtual void Log(const std::string& text) = 0;
};

class CShareServer
{
public:
    // The most a client's queue holds before it is let go: 1 MiB.
    static constexpr std::size_t kMostQueued = 1u << 20;

    explicit CShareServer(CShareHost& host);
    ~CShareServer();
    CShareServer(const CShareServer&) = delete;
    CShareServer& operator=(const CShareServer&) = delete;

    bool Listen(const CListenSetup& setup, std::string& error);
    // "127.0.0.1:4000": where it listens (the port the kernel chose for 0).
    const std::string& Where() const { return m_sWhere; }

    // The descriptors to poll, appended; OnReady takes the results from `first` on.
    void AddWaits(std::vector<struct pollfd>& waits) const;
    void OnReady(const std::vector<struct pollfd>& waits, std::size_t first);
    // Bytes the device sent: queued for every client.
    void Deliver(const char* data, std::size_t size);
    // The modem lines as RFC 2217 codes them (bits 7 CD, 6 RI, 5 DSR, 4 CTS): told to the
    // RFC 2217 clients when they change, with the deltas.
    void ModemState(std::uint8_t state);
    bool Telnet() const { return m_setup.telnet; }
    std::size_t Clients() const { return m_clients.size(); }

private:
    struct CClient;
    void accept();
    void read(CClient& client);
    void fromClient(CClient& client, const char* data, std::size_t size);
    void write(CClient& client);
    void drop(std::size_t index, const std::string& why);
    void queue(CClient& client, const std::string& bytes);
    void startTelnet(CClient& client);
    void negotiated(CClient& client, unsigned char verb, unsigned char option);
    void subnegotiated(CClient& client, unsigned char option, const std::string& value);
    CClient* writer();
    void tellWatcher(CClient& client);

    CShareHost& m_host;
    CListenSetup m_setup;
    int m_iListenFd = -1;
    std::string m_sWhere;
    std::vector<std::unique_ptr<CClient>> m_clients; // the oldest first: the first writes
    std::uint8_t m_uModemState = 0;
    bool m_bModemStateKnown = false;
    unsigned long m_uNextId = 1;
};

} // namespace share
} // namespace sercat

#endif // SERCAT_SHARE_SERVER_H
