// SPDX-License-Identifier: MIT
// A port on another machine, named as pySerial names it: rfc2217://HOST:PORT (telnet with
// RFC 2217's COM-PORT-OPTION) or socket://HOST:PORT (the bytes alone, over TCP). An IPv6
// address goes in brackets, [::1]:PORT. After a '?', options joined by '&': timeout=S
// (how long the server's answers are waited for, in seconds) and ign_set_control (its
// answers to DTR, RTS, break and flow control are not waited for at all).
#ifndef SERCAT_REMOTE_ADDRESS_H
#define SERCAT_REMOTE_ADDRESS_H

#include <string>

namespace sercat
{
namespace remote
{

enum eKind
{
    eKindRfc2217, // rfc2217://
    eKindRaw      // socket://
};

struct CAddress
{
    eKind kind = eKindRfc2217;
    std::string host; // without the brackets
    std::string port; // digits, 1 to 65535
    int answerMs = 3000;
    bool waitForControl = true; // not with ign_set_control
};

// Whether the name starts as such a URL does: it is then no local device, whatever follows.
bool IsUrl(const std::string& name);

// The parts of a URL; false with the reason for one that is malformed.
bool ParseAddress(const std::string& url, CAddress& address, std::string& error);

} // namespace remote
} // namespace sercat

#endif // SERCAT_REMOTE_ADDRESS_H
