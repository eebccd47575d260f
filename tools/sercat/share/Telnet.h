// SPDX-License-Identifier: MIT
// Telnet as a network client of a shared port speaks it (RFC 854, with RFC 2217's
// COM-PORT-OPTION on top): the decoder turns what a client sends into data, option
// negotiations and subnegotiations; the encoders make what goes back, with IAC (0xff)
// doubled in data and in values. No I/O, so that it can be fuzzed and tested alone.
#ifndef SERCAT_SHARE_TELNET_H
#define SERCAT_SHARE_TELNET_H

#include <cstddef>
#include <string>

namespace sercat
{
namespace share
{

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250; // a subnegotiation begins
constexpr unsigned char kSe = 240; // and ends

constexpr unsigned char kOptionBinary = 0;
constexpr unsigned char kOptionEcho = 1;
constexpr unsigned char kOptionSuppressGoAhead = 3;
constexpr unsigned char kOptionComPort = 44;

// What the decoder found, in the order it came.
class CTelnetHandler
{
public:
    virtual ~CTelnetHandler() = default;
    virtual void Data(const char* data, std::size_t size) = 0;
    // verb: kWill, kWont, kDo or kDont.
    virtual void Negotiation(unsigned char verb, unsigned char option) = 0;
    virtual void Subnegotiation(unsigned char option, const std::string& value) = 0;
};

class CTelnetDecoder
{
public:
    // The longest subnegotiation value taken: RFC 2217's longest is 4 bytes after its
    // code; a client that sends more is at fault.
    static constexpr std::size_t kMostValue = 64;

    // Takes what a client sent, in any pieces. False with the reason when it broke the
    // protocol (a subnegotiation too long, or an IAC in it followed by anything but IAC
    // or SE): the client's connection then ends, and nothing else is harmed.
    bool Take(const char* data, std::size_t size, CTelnetHandler& handler, std::string& error);

private:
    enum eState
    {
        eStateData,
        eStateIac,      // IAC came
        eStateOption,   // IAC and a verb came: the option is next
        eStateSbOption, // IAC SB came: the option is next
        eStateSbValue,
        eStateSbIac // IAC within the value
    };
    eState m_eState = eStateData;
    unsigned char m_uVerb = 0;
    unsigned char m_uOption = 0;
    std::string m_sValue;
};

// Data for a client: every IAC doubled.
std::string EscapeIac(const char* data, std::size_t size);
// IAC verb option.
std::string NegotiationBytes(unsigned char verb, unsigned char option);
// IAC SB option value IAC SE, with IAC doubled in the value.
std::string SubnegotiationBytes(unsigned char option, const std::string& value);

} // namespace share
} // namespace sercat

#endif // SERCAT_SHARE_TELNET_H
