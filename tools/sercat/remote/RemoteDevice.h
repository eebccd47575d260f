// SPDX-License-Identifier: MIT
// A port on another machine, behind the same face as a local one: a TCP connection to
// the server that shares it (ser2net, a device server, sercat --listen). A thread of its
// own moves the bytes as they come, both ways, between the connection and two local
// socket pairs that the session polls as it polls a device's descriptor: the kernel's
// buffers give the session's output its room and its reader its wake-up, and nothing
// waits a poll interval. On rfc2217:// the thread also speaks telnet (IAC doubled both
// ways, the options answered) and takes the server's answers; the line's changes are
// its commands, each answer waited for within the address's time. A server that does
// not answer one kind of command is warned of once and not waited for again.
#ifndef SERCAT_REMOTE_REMOTEDEVICE_H
#define SERCAT_REMOTE_REMOTEDEVICE_H

#include "line/Device.h"
#include "remote/Address.h"
#include "remote/Rfc2217Client.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sercat
{
namespace remote
{

class CRemoteDevice : public CDevice
{
public:
    // Connects, agrees telnet's options and sets the line as setup has it (warning of
    // what the server set instead). nullptr with the message said (when said is set)
    // and the exit status in status otherwise.
    static std::unique_ptr<CRemoteDevice> Open(const CPortSetup& setup, int& status, bool said);
    ~CRemoteDevice() override;
    CRemoteDevice(const CRemoteDevice&) = delete;
    CRemoteDevice& operator=(const CRemoteDevice&) = delete;

    int OutputFd() const override { return m_aOut[0]; }
    int InputFd() const override { return m_aIn[0]; }
    void Write(const char* data, unsigned int size) override;
    unsigned int Read(char* data, unsigned int size, int timeoutMs) override;
    bool IsReadEmpty() override;
    bool Gone() const override { return m_bGone; }
    std::size_t OutputQueued() const override;
    void Flush() override;

    bool SetSpeed(unsigned int baud, std::string& reason) override;
    unsigned long SpeedNow() const override;
    bool SetSettings(const CFraming& framing, eFlow flow, std::string& reason) override;
    bool SettingsNow(CFraming& framing, eFlow& flow) const override;
    std::string Described() const override;
    std::string LinesDescribed(const char* newline) const override;
    std::string SendBreak() override;
    std::string PulseDtr() override;
    std::string Toggle(int line) override;
    bool SetModemLine(int line, bool on) override;
    eBreak HoldBreak(bool on) override;
    bool ModemBits(int& bits) const override;
    void Purge(bool received, bool sent) override;

private:
    CRemoteDevice(const std::string& name, const CAddress& address, int socket);
    bool start(std::string& error);
    bool negotiate(std::string& error);
    void setLine(const CPortSetup& setup);
    void run();
    // Under the lock: what waits for the server is sent as far as it takes it now.
    void sendLocked();
    void wakeLocked();
    // A COM-PORT-OPTION command, its answer waited for: false (and one warning for the
    // kind, what) when none came in time, or the port is gone.
    bool command(unsigned int code, const std::string& value, const char* what, std::string* answer);
    bool control(std::uint8_t value, const char* what);
    // Why a line cannot be changed on socket://.
    bool raw() const { return m_address.kind == eKindRaw; }

    const std::string m_sName; // as the user typed it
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
    bool m_bOpened = false;                                      // Open has returned it
    std::string m_sWhyGone = "the server closed the connection"; // or broke the protocol
    bool m_aUnanswered[CRfc2217Client::kCommands * 16] = {};

    // The line as the server answered (or as it was asked, where it did not).
    unsigned long m_uBaud = 0;
    CFraming m_framing;
    eFlow m_flow = eFlowNone;
    bool m_bFramingKnown = false;
    bool m_bDtr = true, m_bRts = true; // an opened port raises both
};

} // namespace remote
} // namespace sercat

#endif // SERCAT_REMOTE_REMOTEDEVICE_H
