// SPDX-License-Identifier: MIT
// libFuzzer target: whatever a network client may send to sercat's shared port, and
// whatever a server may send to sercat's client of a remote port. The bytes go through
// the telnet decoder, in pieces whose sizes the first byte chooses, and every
// subnegotiation through RFC 2217's commands against a port that records what it was
// asked. Nothing may crash or read past its input; an answer is a code + 100 and at most
// 4 bytes of value; the data handed on is never more than came; and data re-encoded with
// IAC doubled decodes to itself. The client hands on the same data, and answers no
// request with more than a negotiation of its own (a server's flood is not multiplied).
#include "remote/Rfc2217Client.h"
#include "share/ComPort.h"
#include "share/Telnet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace sercat::share;

namespace
{

class CRecordedPort : public CComPortTarget
{
public:
    std::uint32_t BaudRate(std::uint32_t asked) override { return asked != 0 ? asked : 115200; }
    std::uint8_t DataSize(std::uint8_t) override { return 8; }
    std::uint8_t Parity(std::uint8_t) override { return 1; }
    std::uint8_t StopSize(std::uint8_t) override { return 1; }
    std::uint8_t Control(std::uint8_t asked) override { return asked; }
    void Purge(std::uint8_t which) override
    {
        if (which < 1 || which > 3)
            std::abort(); // a purge of nothing reached the port
    }
    std::uint8_t ModemState() override { return 0x30; }
};

class CHandler : public CTelnetHandler
{
public:
    void Data(const char* data, std::size_t size) override { data_.append(data, size); }
    void Negotiation(unsigned char verb, unsigned char) override
    {
        if (verb < kWill)
            std::abort();
    }
    void Subnegotiation(unsigned char option, const std::string& value) override
    {
        if (value.size() > CTelnetDecoder::kMostValue)
            std::abort();
        std::string reply;
        if (option == kOptionComPort && ComPortCommand(value, port_, client_, reply) && !reply.empty() &&
            (static_cast<unsigned char>(reply[0]) < eComServerOffset || reply.size() > 7))
            std::abort();
    }
    std::string data_;

private:
    CRecordedPort port_;
    CComPortClient client_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = bytes[0] % 7 + 1;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    const std::size_t length = size - 1;
    CTelnetDecoder decoder;
    CHandler handler;
    std::string error;
    for (std::size_t at = 0; at < length; at += piece)
        if (!decoder.Take(data + at, std::min(piece, length - at), handler, error))
            break;
    if (handler.data_.size() > length)
        std::abort();
    sercat::remote::CRfc2217Client client;
    std::string clientData, replies = client.Offer();
    const std::size_t offered = replies.size();
    for (std::size_t at = 0; at < length; at += piece)
        if (!client.Take(data + at, std::min(piece, length - at), clientData, replies, error))
            break;
    if (clientData.size() > handler.data_.size() || handler.data_.compare(0, clientData.size(), clientData) != 0 ||
        replies.size() - offered > length + 16)
        std::abort();
    const std::string again = EscapeIac(handler.data_.data(), handler.data_.size());
    CTelnetDecoder second;
    CHandler back;
    if (!second.Take(again.data(), again.size(), back, error) || back.data_ != handler.data_)
        std::abort();
    return 0;
}
