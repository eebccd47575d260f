// SPDX-License-Identifier: MIT
// The client's side of telnet with RFC 2217's COM-PORT-OPTION: the options offered and
// agreed (BINARY and SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION ours to use), the
// server's answers to the commands, its modem state and its flow-control suspend. What
// the server sends is taken in any pieces; what must go back is handed out to be sent.
// No I/O, so that it can be fuzzed and tested alone.
#ifndef SERCAT_REMOTE_RFC2217CLIENT_H
#define SERCAT_REMOTE_RFC2217CLIENT_H

#include "share/Telnet.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sercat
{
namespace remote
{

class CRfc2217Client : private share::CTelnetHandler
{
public:
    // The commands' codes as the server answers them are 0 to 12 (share::eComPortCommand).
    static constexpr unsigned int kCommands = 13;

    // What the client sends first: its offers.
    std::string Offer();
    // Takes what the server sent: its data appended to data, what goes back to it to
    // reply. False with the reason when the server broke the protocol.
    bool Take(const char* bytes, std::size_t size, std::string& data, std::string& reply, std::string& error);

    // The server agreed to COM-PORT-OPTION (its DO), or refused it (DONT).
    bool Agreed() const { return m_aUs[share::kOptionComPort]; }
    bool Refused() const { return m_bRefused; }
    // A command for the server: IAC SB COM-PORT-OPTION code value IAC SE.
    static std::string Command(unsigned int code, const std::string& value);
    // How many answers to the command came, and the value of the last one.
    unsigned long Answers(unsigned int code) const { return code < kCommands ? m_aAnswers[code] : 0; }
    const std::string& Answer(unsigned int code) const { return m_aAnswer[code < kCommands ? code : 0]; }
    // NOTIFY-MODEMSTATE: the last state (bit 7 CD, 6 RI, 5 DSR, 4 CTS) once one came.
    bool ModemStateKnown() const { return m_bModemStateKnown; }
    std::uint8_t ModemState() const { return m_uModemState; }
    // FLOWCONTROL-SUSPEND came and no RESUME since: no data goes to the server.
    bool Suspended() const { return m_bSuspended; }

private:
    void Data(const char* data, std::size_t size) override;
    void Negotiation(unsigned char verb, unsigned char option) override;
    void Subnegotiation(unsigned char option, const std::string& value) override;

    share::CTelnetDecoder m_decoder;
    std::string* m_pData = nullptr;
    std::string* m_pReply = nullptr;
    // Per option: on for us (we WILL) and for the server (it WILL); asked and not yet
    // answered; refused once already (an option asked again and again gets one refusal).
    bool m_aUs[256] = {}, m_aThem[256] = {};
    bool m_aUsAsked[256] = {}, m_aThemAsked[256] = {};
    bool m_aUsRefused[256] = {}, m_aThemRefused[256] = {};
    bool m_bRefused = false;
    bool m_bSigned = false;
    unsigned long m_aAnswers[kCommands] = {};
    std::string m_aAnswer[kCommands];
    bool m_bModemStateKnown = false;
    std::uint8_t m_uModemState = 0;
    bool m_bSuspended = false;
};

} // namespace remote
} // namespace sercat

#endif // SERCAT_REMOTE_RFC2217CLIENT_H
