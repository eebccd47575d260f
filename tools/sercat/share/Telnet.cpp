// SPDX-License-Identifier: MIT
#include "share/Telnet.h"

namespace sercat
{
namespace share
{

// Splits a client's Telnet bytes into data, negotiations and subnegotiations, and builds the bytes
// that go back. Take walks its input once as a state machine; the state, the verb, the option and
// a half-read value live in the decoder, so a command may be split between calls at any byte.
// Plain data is not copied: the handler gets pointers into the caller's buffer. After a false
// return the state is not reset, and what came before the fault has already reached the handler.
bool CTelnetDecoder::Take(const char* data, std::size_t size, CTelnetHandler& handler, std::string& error)
{
    std::size_t run = 0; // data bytes from here on, handed over as one piece
    for (std::size_t i = 0; i < size; ++i)
    {
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        switch (m_eState)
        {
        case eStateData:
            if (byte == kIac)
            {
                if (i > run)
                    handler.Data(data + run, i - run);
                m_eState = eStateIac;
            }
            // Skips the update after the switch, which would move the run's start past this byte
            // and lose it.
            continue; // a data byte joins the run
        case eStateIac:
            if (byte == kIac)
            {
                handler.Data(data + i, 1); // IAC IAC: one 0xff of data
                m_eState = eStateData;
            }
            else if (byte >= kWill)
            {
                // IAC was tested first, so only 251 to 254 get here: the four verbs.
                m_uVerb = byte;
                m_eState = eStateOption;
            }
            else if (byte == kSb)
                m_eState = eStateSbOption;
            else
                m_eState = eStateData; // NOP, AYT, GA, a stray SE: nothing for a port to do
            break;
        case eStateOption:
            handler.Negotiation(m_uVerb, byte);
            m_eState = eStateData;
            break;
        case eStateSbOption:
            m_uOption = byte;
            m_sValue.clear();
            m_eState = eStateSbValue;
            break;
        case eStateSbValue:
            if (byte == kIac)
                m_eState = eStateSbIac;
            else if (m_sValue.size() < kMostValue)
                m_sValue += static_cast<char>(byte);
            else
            {
                error = "a subnegotiation longer than " + std::to_string(kMostValue) + " bytes";
                return false;
            }
            break;
        case eStateSbIac:
            // The bound counts a doubled IAC as the one byte it stands for. With 64 bytes held,
            // another pair falls through to the error below.
            if (byte == kIac && m_sValue.size() < kMostValue)
            {
                m_sValue += static_cast<char>(byte);
                m_eState = eStateSbValue;
            }
            else if (byte == kSe)
            {
                m_eState = eStateData;
                handler.Subnegotiation(m_uOption, m_sValue);
            }
            else
            {
                error = byte == kIac ? "a subnegotiation longer than " + std::to_string(kMostValue) + " bytes"
                                     : "a subnegotiation not ended by IAC SE";
                return false;
            }
            break;
        }
        run = i + 1;
    }
    // In any other state the data ahead of the IAC was handed over when the IAC came.
    if (m_eState == eStateData && size > run)
        handler.Data(data + run, size - run);
    return true;
}

std::string EscapeIac(const char* data, std::size_t size)
{
    std::string escaped;
    escaped.reserve(size + size / 64);
    for (std::size_t i = 0; i < size; ++i)
    {
        escaped += data[i];
        if (static_cast<unsigned char>(data[i]) == kIac)
            escaped += data[i];
    }
    return escaped;
}

std::string NegotiationBytes(unsigned char verb, unsigned char option)
{
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string SubnegotiationBytes(unsigned char option, const std::string& value)
{
    // Option 44 with the value 01 ff gives ff fa 2c 01 ff ff ff f0.
    std::string bytes = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    bytes += EscapeIac(value.data(), value.size());
    bytes += static_cast<char>(kIac);
    bytes += static_cast<char>(kSe);
    return bytes;
}

} // namespace share
} // namespace sercat
