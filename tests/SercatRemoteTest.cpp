// SPDX-License-Identifier: MIT
// A remote port's parts in-process: the URLs taken and refused, and the RFC 2217 client's
// side of telnet against what servers send (ser2net's and sercat's offers, a flood of
// requests, answers, modem states, a suspend) whole and split.
#include "remote/Address.h"
#include "remote/Rfc2217Client.h"
#include "share/ComPort.h"
#include "share/Telnet.h"

#include <gtest/gtest.h>

#include <string>

using namespace sercat::remote;
using namespace sercat::share;

namespace
{

// Feeds a table of URLs to the address parser and server bytes to an RFC 2217 client, with strings
// standing in for a socket. The negotiation and answer helpers build what the server says.
// CExchange cuts it into pieces, passes them to its client and keeps the replies and data that
// come out. The telnet tests call Offer before feeding anything, since the client's silence or
// reply depends on what it has already asked for. Repeating an exchange at several piece sizes
// shows that the cuts do not change the result.
struct CUrlCase
{
    const char* url;
    bool taken;
    eKind kind;
    const char* host;
    const char* port;
};

// In refused rows the test never compares kind, host and port, so those are fillers. The accepted
// 65535 and the refused 0 and 65536 mark the port's limits; an IPv6 host needs brackets with a
// colon after them.
const CUrlCase kUrls[] = {
    {"rfc2217://127.0.0.1:7000", true, eKindRfc2217, "127.0.0.1", "7000"},
    {"socket://board-3.lab:2001", true, eKindRaw, "board-3.lab", "2001"},
    {"rfc2217://[::1]:65535", true, eKindRfc2217, "::1", "65535"},
    {"rfc2217://127.0.0.1:7000?timeout=9&ign_set_control", true, eKindRfc2217, "127.0.0.1", "7000"},
    {"rfc2217://127.0.0.1", false, eKindRfc2217, "", ""},
    {"rfc2217://:7000", false, eKindRfc2217, "", ""},
    {"rfc2217://127.0.0.1:0", false, eKindRfc2217, "", ""},
    {"rfc2217://127.0.0.1:65536", false, eKindRfc2217, "", ""},
    {"rfc2217://127.0.0.1:70x", false, eKindRfc2217, "", ""},
    {"socket://::1:80", false, eKindRaw, "", ""},
    {"socket://[::1]80", false, eKindRaw, "", ""},
    {"rfc2217://user@host:23", false, eKindRfc2217, "", ""},
    {"rfc2217://host/x:23", false, eKindRfc2217, "", ""},
    {"rfc2217://host:23?logging=debug", false, eKindRfc2217, "", ""},
    {"rfc2217://host:23?timeout=0", false, eKindRfc2217, "", ""},
};

// The client fed with what a server sent, in pieces of the given size; what it sent
// back, what it handed on as data.
struct CExchange
{
    CRfc2217Client client;
    std::string replies, data, error;
    bool taken = true;

    // Stops at the first refusal, and since taken then stays false, later calls feed nothing and
    // the error is kept. The piece size must not be 0, or the loop would never advance. The last
    // piece may be short: 3 bytes in pieces of 2 go as 2 and 1.
    void Take(const std::string& bytes, std::size_t piece)
    {
        for (std::size_t at = 0; at < bytes.size() && taken; at += piece)
            taken = client.Take(bytes.data() + at, std::min(piece, bytes.size() - at), data, replies, error);
    }
};

std::string negotiation(unsigned char verb, unsigned char option)
{
    return NegotiationBytes(verb, option);
}

// Server answers carry the client's command number plus eComServerOffset. An empty value leaves
// just that command byte, as for suspend and resume.
std::string answer(unsigned int command, const std::string& value)
{
    return SubnegotiationBytes(kOptionComPort, std::string(1, static_cast<char>(command + eComServerOffset)) + value);
}

} // namespace

TEST(SercatRemote, urls_are_taken_as_pyserial_spells_them_and_the_rest_refused_with_a_reason)
{
    for (const CUrlCase& item : kUrls)
    {
        CAddress address;
        std::string error;
        // IsUrl must hold for the refused rows too: a malformed URL is still a URL, to be reported
        // as a bad one and not opened as a local path.
        EXPECT_TRUE(IsUrl(item.url)) << item.url;
        ASSERT_EQ(ParseAddress(item.url, address, error), item.taken) << item.url << ": " << error;
        if (!item.taken)
        {
            EXPECT_FALSE(error.empty()) << item.url;
            continue;
        }
        EXPECT_EQ(address.kind, item.kind) << item.url;
        EXPECT_EQ(address.host, item.host) << item.url;
        EXPECT_EQ(address.port, item.port) << item.url;
    }
    CAddress address;
    std::string error;
    ASSERT_TRUE(ParseAddress("rfc2217://h:1?timeout=9&ign_set_control", address, error));
    // The URL gives seconds and the address keeps milliseconds, so 9 becomes 9000.
    EXPECT_EQ(address.answerMs, 9000);
    EXPECT_FALSE(address.waitForControl);
    // The scheme counts only at the very start and in lower case; the last two names are therefore
    // local paths.
    for (const char* local : {"/dev/ttyS0", "ttyUSB0", "./rfc2217://x:1", "RFC2217://x:1"})
        EXPECT_FALSE(IsUrl(local)) << local;
}

TEST(SercatRemote, a_server_agreeing_gets_no_answer_to_its_answers_and_one_refusal_for_what_we_do_not_take)
{
    for (std::size_t piece : {1, 2, 5, 1000})
    {
        // A new client for each size, because one that remembered its earlier refusals would stay
        // silent and the expected replies would not come.
        CExchange exchange;
        const std::string offer = exchange.client.Offer();
        EXPECT_EQ(offer, negotiation(kWill, kOptionBinary) + negotiation(kWill, kOptionSuppressGoAhead) +
                             negotiation(kWill, kOptionComPort) + negotiation(kDo, kOptionBinary) +
                             negotiation(kDo, kOptionSuppressGoAhead));
        // A server's offers and answers, as ser2net and sercat --listen send them, then
        // LINEMODE (34) asked for again and again.
        std::string server = negotiation(kWill, kOptionEcho) + negotiation(kWill, kOptionSuppressGoAhead) +
                             negotiation(kDo, kOptionComPort) + negotiation(kDo, kOptionBinary) +
                             negotiation(kWill, kOptionBinary) + negotiation(kDo, kOptionSuppressGoAhead);
        for (int i = 0; i < 50; ++i)
            server += negotiation(kDo, 34) + negotiation(kWill, 34);
        exchange.Take(server, piece);
        ASSERT_TRUE(exchange.taken) << exchange.error;
        EXPECT_TRUE(exchange.client.Agreed());
        EXPECT_FALSE(exchange.client.Refused());
        // Of 106 commands, three get a reply. ECHO was not in the offer, so it is accepted with
        // DO; the five others before the flood answer the offer. Option 34 is refused once per
        // direction, though each request comes 50 times.
        EXPECT_EQ(exchange.replies, negotiation(kDo, kOptionEcho) + negotiation(kWont, 34) + negotiation(kDont, 34))
            << "piece " << piece;
        EXPECT_TRUE(exchange.data.empty());
    }
}

TEST(SercatRemote, a_server_refusing_com_port_option_is_seen_as_refusing)
{
    CExchange exchange;
    exchange.client.Offer();
    exchange.Take(negotiation(kDont, kOptionComPort), 3);
    EXPECT_TRUE(exchange.client.Refused());
    EXPECT_FALSE(exchange.client.Agreed());
    EXPECT_TRUE(exchange.replies.empty()) << "a refusal of what we asked is not answered";
}

TEST(SercatRemote, answers_modem_states_and_suspends_are_kept_and_data_has_iac_undoubled)
{
    for (std::size_t piece : {1, 3, 1000})
    {
        CExchange exchange;
        exchange.client.Offer();
        // Big-endian 0x0001c200. The characters are listed one by one because a plain literal
        // would end at its first zero byte.
        const std::string speed = {'\x00', '\x01', '\xc2', '\x00'}; // 115200
        // The literal is split before "b" because b is a hex digit and would be read as part of
        // the \xff escape. The "c" between two subnegotiations checks that plain data resumes
        // after one closes.
        exchange.Take("a\xff\xff"
                      "b" +
                          answer(eComSetBaudRate, speed) + answer(eComSetControl, "\x08") +
                          answer(eComNotifyModemState, "\xb0") + "c" + answer(eComFlowControlSuspend, ""),
                      piece);
        ASSERT_TRUE(exchange.taken) << exchange.error;
        EXPECT_EQ(exchange.data, "a\xff"
                                 "bc");
        // One answer counts once, even when it arrives a byte at a time.
        EXPECT_EQ(exchange.client.Answers(eComSetBaudRate), 1u);
        EXPECT_EQ(exchange.client.Answer(eComSetBaudRate), speed);
        EXPECT_EQ(exchange.client.Answer(eComSetControl), "\x08");
        ASSERT_TRUE(exchange.client.ModemStateKnown());
        EXPECT_EQ(exchange.client.ModemState(), 0xb0);
        EXPECT_TRUE(exchange.client.Suspended());
        exchange.Take(answer(eComFlowControlResume, ""), piece);
        EXPECT_FALSE(exchange.client.Suspended());
    }
    // A command's value with 0xff in it goes with IAC doubled.
    EXPECT_EQ(CRfc2217Client::Command(eComSetBaudRate, std::string("\x00\x00\xff\x00", 4)),
              std::string("\xff\xfa\x2c\x01\x00\x00\xff\xff\x00\xff\xf0", 11));
}

TEST(SercatRemote, a_server_breaking_the_protocol_is_refused_with_a_reason)
{
    CExchange exchange;
    exchange.client.Offer();
    // Opens a COM port subnegotiation and never closes it. The client has to refuse by the end of
    // these 203 bytes; the test does not fix at which one.
    exchange.Take("\xff\xfa\x2c" + std::string(200, 'x'), 7);
    EXPECT_FALSE(exchange.taken);
    EXPECT_FALSE(exchange.error.empty());
}
