// SPDX-License-Identifier: MIT
// A transfer's link over an open port. Bytes go out through the device's Write and come in
// through its Read; the user's cancel is the escape key or Ctrl-C on the terminal (what
// else is typed meanwhile is dropped: nothing of it reaches the device), or SIGINT or
// SIGTERM.
#ifndef SERCAT_PORTLINK_H
#define SERCAT_PORTLINK_H

#include "transfer/Link.h"

#include "line/Device.h"

#include <string>

namespace sercat
{

class CPortLink : public transfer::CLink
{
public:
    // keysFd: the terminal the user types on, -1 for none.
    CPortLink(CDevice& port, int keysFd, char escape) : m_port(port), m_iKeysFd(keysFd), m_cEscape(escape) {}

    bool Send(const unsigned char* data, std::size_t size) override;
    eGot Receive(unsigned char& byte, int timeoutMs) override;
    std::size_t ReceiveSome(unsigned char* data, std::size_t size, int timeoutMs, eGot& got) override;
    void Purge() override;
    void NotOurs(unsigned char byte) override;
    // What was read from the port and not taken by the transfer: what the far end sent
    // after its last answer, for the screen.
    std::string Leftover() const { return m_sTaken.substr(m_uAt); }
    // The bytes the protocol passed over, in the order they came (the newest, at most
    // 1-2 MiB), then the leftover: what the screen, the log and the watches get after it.
    std::string NotTheProtocols() const { return m_sNotOurs + Leftover(); }
    // The last bytes that came from the port at all (up to kLastKept).
    std::string LastBytes() const;
    static constexpr std::size_t kLastKept = 200;

private:
    bool cancelled();
    // Takes up to size bytes into m_sTaken, waiting up to timeoutMs for the first.
    eGot take(std::size_t size, int timeoutMs);
    void keepLast(const char* data, std::size_t size);

    CDevice& m_port;
    int m_iKeysFd;
    char m_cEscape;
    std::string m_sTaken; // read from the port, not yet handed out
    std::size_t m_uAt = 0;
    std::string m_sNotOurs; // the protocol's passed-over bytes
    std::string m_sLast;    // the newest bytes read, trimmed to kLastKept now and then
};

} // namespace sercat

#endif // SERCAT_PORTLINK_H
