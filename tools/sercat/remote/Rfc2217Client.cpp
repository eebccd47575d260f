// SPDX-License-Identifier: MIT
#include "remote/Rfc2217Client.h"

#include "share/ComPort.h"

namespace sercat
{
namespace remote
{

using namespace share;

namespace
{

// What the client takes for itself, and lets the server take. The server's echo is
// taken: the device's echo is all there is, and a server that says it echoes (to keep
// a plain telnet client from echoing) sends nothing more for it.
bool weTake(unsigned char option)
{
    return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

bool theyMay(unsigned char option)
{
    return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionEcho ||
           option == kOptionComPort;
}

} // namespace

std::string CRfc2217Client::Offer()
{
    std::string offer;
    for (const unsigned char option : {kOptionBinary, kOptionSuppressGoAhead, kOptionComPort})
    {
        offer += NegotiationBytes(kWill, option);
        m_aUsAsked[option] = true;
    }
    for (const unsigned char option : {kOptionBinary, kOptionSuppressGoAhead})
    {
        offer += NegotiationBytes(kDo, option);
        m_aThemAsked[option] = true;
    }
    return offer;
}

bool CRfc2217Client::Take(const char* bytes, std::size_t size, std::string& data, std::string& reply,
                          std::string& error)
{
    m_pData = &data;
    m_pReply = &reply;
    const bool taken = m_decoder.Take(bytes, size, *this, error);
    m_pData = m_pReply = nullptr;
    return taken;
}

std::string CRfc2217Client::Command(unsigned int code, const std::string& value)
{
    return SubnegotiationBytes(kOptionComPort, std::string(1, static_cast<char>(code)) + value);
}

void CRfc2217Client::Data(const char* data, std::size_t size)
{
    m_pData->append(data, size);
}

// Each side's state changes only on an answer that changes it, and a request is
// answered only when it changes the state (RFC 1143's rule): two sides that each answer
// every request would answer each other for ever.
void CRfc2217Client::Negotiation(unsigned char verb, unsigned char option)
{
    const bool asksUs = verb == kDo || verb == kDont;
    const bool yes = verb == kDo || verb == kWill;
    bool& on = asksUs ? m_aUs[option] : m_aThem[option];
    bool& asked = asksUs ? m_aUsAsked[option] : m_aThemAsked[option];
    const bool wanted = asksUs ? weTake(option) : theyMay(option);
    const bool wasAsked = asked;
    asked = false;
    if (yes && wanted)
    {
        if (!on && !wasAsked)
            *m_pReply += NegotiationBytes(asksUs ? kWill : kDo, option);
        on = true;
        return;
    }
    if (yes)
    {
        bool& refused = asksUs ? m_aUsRefused[option] : m_aThemRefused[option];
        if (!refused)
            *m_pReply += NegotiationBytes(asksUs ? kWont : kDont, option);
        refused = true;
        return;
    }
    if (asksUs && option == kOptionComPort)
        m_bRefused = true;
    if (on && !wasAsked)
        *m_pReply += NegotiationBytes(asksUs ? kWont : kDont, option);
    on = false;
}

void CRfc2217Client::Subnegotiation(unsigned char option, const std::string& value)
{
    if (option != kOptionComPort || value.empty())
        return;
    const auto code = static_cast<unsigned char>(value[0]);
    if (code == eComSignature + eComServerOffset && value.size() == 1)
    {
        if (!m_bSigned) // the server asks who we are: told once
            *m_pReply += Command(eComSignature, "sercat");
        m_bSigned = true;
        return;
    }
    if (code < eComServerOffset || code >= eComServerOffset + kCommands)
        return; // nothing a client is told by such a code
    const unsigned int command = code - eComServerOffset;
    if (command == eComNotifyModemState && value.size() >= 2)
    {
        m_uModemState = static_cast<std::uint8_t>(value[1]);
        m_bModemStateKnown = true;
    }
    else if (command == eComFlowControlSuspend)
        m_bSuspended = true;
    else if (command == eComFlowControlResume)
        m_bSuspended = false;
    ++m_aAnswers[command];
    m_aAnswer[command] = value.substr(1);
}

} // namespace remote
} // namespace sercat
