// SPDX-License-Identifier: MIT
// The connection to the server that shares a port: a TCP socket, and a thread of its own
// that moves the bytes as they come, both ways, between it and two local socket pairs
// that the session polls as it polls a device's descriptor: the kernel's buffers give the
// session's output its room and its reader its wake-up, and nothing waits a poll
// interval. On rfc2217:// the thread also speaks telnet (IAC doubled both ways, the
// options answered) and takes the server's answers, which a command waits for within the
// address's time; a kind of command the server does not answer is warned of once and not
// waited for again.
#ifndef SERCAT_REMOTE_CONNECTION_H
#define SERCAT_REMOTE_CONNECTION_H

#include "remote/Address.h"
#include "remote/Rfc2217Client.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sercat
{
namespace remote
{

class CConnection
{
public:
    // Connected, and on rfc2217:// COM-PORT-OPTION agreed; nullptr with the reason.
    // name is the URL as the user typed it: the warnings name it so.
    static std::unique_ptr<CConnection> Open(const std::string& name, const CAddress& address, std::string& error);
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    const CAddress& Address() const { return m_address; }
    // From now on a protocol fault is said as it happens (the session then says the port
    // went away); false with why when the connection is gone already.
    bool Opened(std::string& why);

    // The bytes, as CDevice has them.
    int OutputFd() const { return m_aOut[0]; }
    int InputFd() const { return m_aIn[0]; }
    void Write(const char* data, unsigned int size);
    unsigned int Read(char* data, unsigned int size, int timeoutMs);
    bool IsReadEmpty();
    bool Gone() const { return m_bGone; }
    std::size_t OutputQueued() const;
    // What was received and not read yet, or what waits for the server, thrown away.
    void DropReceived();
    void DropSent();

    // A COM-PORT-OPTION command, its answer waited for: false (and one warning for the
    // kind, named by what) when none came in time, or the connection is gone.
    bool Command(unsigned int code, const std::string& value, const char* what, std::string* answer);
    // NOTIFY-MODEMSTATE's last state; false before one came.
    bool ModemState(std::uint8_t& state) const;

private:
    CConnection(const std::string& name, const CAddress& address, int socket);
    bool start(std::string& error);
    bool negotiate(std::string& error);
    void run();
    // Under the lock: what waits for the server is sent as far as it takes it now.
    void sendLocked();
    void wakeLocked();
    bool raw() const { return m_address.kind == eKindRaw; }

    const std::string m_sName;
    const CAddress m_address;
    const int m_iSocket;
    int m_aOut[2] = {-1, -1};  // the session writes [0], the thread reads [1]
    int m_aIn[2] = {-1, -1};   // the thread writes [1], the session reads [0]
    int m_aWake[2] = {-1, -1}; // wakes the thread: more for the server, a purge, the end
    std::thread m_thread;
    std::atomic<bool> m_bGone{false};

    mutable std::mutex m_mutex; // what follows, between the thread and the session
    std::condition_variable m_changed;
    CRfc2217Client m_protocol;
    std::string m_sToServer;
    bool m_bStop = false, m_bDropSent = false, m_bDropReceived = false;
    bool m_bOpened = false;                                      // Opened() was called
    std::string m_sWhyGone = "the server closed the connection"; // or broke the protocol
    bool m_aUnanswered[CRfc2217Client::kCommands * 16] = {};
};

} // namespace remote
} // namespace sercat

#endif // SERCAT_REMOTE_CONNECTION_H
