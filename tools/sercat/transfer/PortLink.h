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
    // What was read from the port and not taken by the transfer: what the far end sent
    // after its last answer, for the screen.
    std::string Leftover() const { return m_sTaken.substr(m_uAt); }

private:
    bool cancelled();
    // Takes up to size bytes into m_sTaken, waiting up to timeoutMs for the first.
    eGot take(std::size_t size, int timeoutMs);

    CDevice& m_port;
    int m_iKeysFd;
    char m_cEscape;
    std::string m_sTaken; // read from the port, not yet handed out
    std::size_t m_uAt = 0;
};

} // namespace sercat

#endif // SERCAT_PORTLINK_H
