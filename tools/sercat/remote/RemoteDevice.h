// SPDX-License-Identifier: MIT
// A port on another machine, behind the same face as a local one: its bytes are the
// connection's (remote/Connection.h), its line RFC 2217's commands, each answer taken as
// what is in effect. On socket:// the line is the server's, and its changes are refused
// with the reason.
#ifndef SERCAT_REMOTE_REMOTEDEVICE_H
#define SERCAT_REMOTE_REMOTEDEVICE_H

#include "line/Device.h"
#include "remote/Connection.h"

#include <cstdint>
#include <memory>
#include <string>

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

    int OutputFd() const override { return m_connection->OutputFd(); }
    int InputFd() const override { return m_connection->InputFd(); }
    void Write(const char* data, unsigned int size) override { m_connection->Write(data, size); }
    unsigned int Read(char* data, unsigned int size, int timeoutMs) override
    {
        return m_connection->Read(data, size, timeoutMs);
    }
    bool IsReadEmpty() override { return m_connection->IsReadEmpty(); }
    bool Gone() const override { return m_connection->Gone(); }
    std::size_t OutputQueued() const override { return m_connection->OutputQueued(); }
    void Flush() override { m_connection->DropSent(); }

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
    CRemoteDevice(const std::string& name, std::unique_ptr<CConnection> connection)
        : m_sName(name), m_connection(std::move(connection))
    {
    }
    void setLine(const CPortSetup& setup);
    bool command(unsigned int code, const std::string& value, const char* what, std::string* answer)
    {
        return m_connection->Command(code, value, what, answer);
    }
    bool control(std::uint8_t value, const char* what);
    bool raw() const { return m_connection->Address().kind == eKindRaw; }

    const std::string m_sName; // as the user typed it
    std::unique_ptr<CConnection> m_connection;
    // The line as the server answered (or as it was asked, where it did not).
    unsigned long m_uBaud = 0;
    CFraming m_framing;
    eFlow m_flow = eFlowNone;
    bool m_bDtr = true, m_bRts = true; // an opened port raises both
};

} // namespace remote
} // namespace sercat

#endif // SERCAT_REMOTE_REMOTEDEVICE_H
