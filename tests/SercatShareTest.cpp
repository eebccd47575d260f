// SPDX-License-Identifier: MIT
// The network share's protocol parts in-process: the telnet decoder on whole and split
// input, what it refuses, IAC doubled both ways, and RFC 2217's answers through a port
// that takes some settings and not others.
#include "share/ComPort.h"
#include "share/Telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sercat::share;

namespace
{

// What the decoder found, as text: data as it is, "<253 44>" for IAC DO 44,
// "[44:01 02]" for a subnegotiation.
class CRecord : public CTelnetHandler
{
public:
    // Data is appended with no separator, so a run of data handed over in several calls reads the
    // same as one handed over whole. That lets one expected text serve every way of splitting the
    // input.
    void Data(const char* data, std::size_t size) override { text.append(data, size); }
    void Negotiation(unsigned char verb, unsigned char option) override
    {
        text += "<" + std::to_string(verb) + " " + std::to_string(option) + ">";
    }
    void Subnegotiation(unsigned char option, const std::string& value) override
    {
        text += "[" + std::to_string(option) + ":";
        // The cast keeps bytes from 0x80 up positive where char is signed: 0xff shows as 255, not
        // -1. Values are decimal and separated by single spaces, and an empty value leaves just
        // "[44:]".
        for (std::size_t i = 0; i < value.size(); ++i)
            text += (i > 0 ? " " : "") + std::to_string(static_cast<unsigned char>(value[i]));
        text += "]";
    }
    std::string text;
};

// Builds a string from byte values 0 to 255. Zero bytes count like the others, where a plain
// string literal turned into a std::string would end at the first one.
std::string bytes(std::initializer_list<int> values)
{
    std::string made;
    for (int value : values)
        made += static_cast<char>(value);
    return made;
}

// One input and its outcome, which must be the same for every piece size the test cuts the input
// into.
struct DecodeCase
{
    const char* label;
    std::string input;
    std::string found; // empty with refused set: the reason's start
    bool refused;
};

// A port with fixed answers: 9600 and 115200 taken, any other speed not; 8 data bits.
class CFakePort : public CComPortTarget
{
public:
    // Returns the speed in effect, not the one asked for. A speed it does not take, and the query
    // value 0, leave it unchanged: after 9600, asking for 4000000 returns 9600.
    std::uint32_t BaudRate(std::uint32_t asked) override
    {
        if (asked == 9600 || asked == 115200)
            speed = asked;
        return speed;
    }
    std::uint8_t DataSize(std::uint8_t) override { return 8; }
    // 0 is a query and is answered with 1. Any other value is returned as if it took effect, but
    // nothing is stored, so a later query still gives 1.
    std::uint8_t Parity(std::uint8_t asked) override { return asked == 0 ? 1 : asked; }
    std::uint8_t StopSize(std::uint8_t) override { return 1; }
    std::uint8_t Control(std::uint8_t asked) override { return asked == 0 ? 1 : asked; }
    void Purge(std::uint8_t which) override { purged.push_back(which); }
    std::uint8_t ModemState() override { return 0xb0; }
    std::uint32_t speed = 115200;
    std::vector<int> purged;
};

} // namespace

TEST(SercatShare, the_decoder_takes_data_negotiations_and_subnegotiations_whole_or_split)
{
    for (const DecodeCase& c : {
             DecodeCase{"plain data", "hello", "hello", false},
             DecodeCase{"IAC IAC is one 0xff", bytes({'a', 255, 255, 'b'}), bytes({'a', 255, 'b'}), false},
             DecodeCase{"negotiations", bytes({255, 253, 44, 'x', 255, 251, 0}), "<253 44>x<251 0>", false},
             DecodeCase{"a command with no option", bytes({'a', 255, 241, 'b', 255, 246}), "ab", false},
             DecodeCase{"a subnegotiation", bytes({255, 250, 44, 1, 0, 0, 37, 128, 255, 240, 'z'}),
                        "[44:1 0 0 37 128]z", false},
             DecodeCase{"0xff in a value", bytes({255, 250, 44, 5, 255, 255, 255, 240}), "[44:5 255]", false},
             DecodeCase{"an empty value", bytes({255, 250, 44, 255, 240}), "[44:]", false},
             DecodeCase{"a value too long", bytes({255, 250, 44}) + std::string(65, 'v'), "a subnegotiation longer",
                        true},
             DecodeCase{"IAC then neither IAC nor SE in a value", bytes({255, 250, 44, 1, 255, 'q'}),
                        "a subnegotiation not ended", true},
         })
    {
        // Besides the whole input, pieces of 1, 2 and 3 bytes put the cuts at different places
        // within a sequence. At 1 the decoder has to carry its state across every byte boundary,
        // such as between IAC and the verb.
        for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}})
        {
            // A new decoder for each piece size, since a refused or unfinished input could leave
            // state behind that would affect the next round.
            CTelnetDecoder decoder;
            CRecord record;
            std::string error;
            bool taken = true;
            // Stops at the first refusal, so the error checked below is the one from that call.
            // The last piece may be short: "hello" in threes goes in as 3 and 2 bytes.
            for (std::size_t at = 0; at < c.input.size() && taken; at += piece)
                taken = decoder.Take(c.input.data() + at, std::min(piece, c.input.size() - at), record, error);
            EXPECT_EQ(taken, !c.refused) << c.label << " in pieces of " << piece;
            // Only the start of the reason is compared, and what was recorded before the refusal
            // is not checked.
            if (c.refused)
                EXPECT_EQ(error.rfind(c.found, 0), 0u) << c.label << ": " << error;
            else
                EXPECT_EQ(record.text, c.found) << c.label << " in pieces of " << piece;
        }
    }
}

TEST(SercatShare, iac_is_doubled_in_data_and_in_values)
{
    // The literal is in two parts because a hex escape takes every hex digit that follows, so
    // "\xffb" would be read as one escape.
    EXPECT_EQ(EscapeIac("a\xff\xff"
                        "b",
                        4),
              bytes({'a', 255, 255, 255, 255, 'b'}));
    // Only the value is doubled: its two 0xff become four, while the IAC SE that closes it stays
    // single.
    EXPECT_EQ(SubnegotiationBytes(44, bytes({101, 0, 0, 255, 255})),
              bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240}));
    // What the encoder makes, the decoder takes back as it was.
    CTelnetDecoder decoder;
    CRecord record;
    std::string error;
    // Every byte value once, then 300 more 0xff: 556 bytes holding 301 of 0xff, so 857 once
    // escaped.
    const std::string all = [] {
        std::string every;
        for (int i = 0; i < 256; ++i)
            every += static_cast<char>(i);
        return every + std::string(300, '\xff');
    }();
    const std::string sent = EscapeIac(all.data(), all.size());
    ASSERT_TRUE(decoder.Take(sent.data(), sent.size(), record, error)) << error;
    EXPECT_EQ(record.text, all);
}

TEST(SercatShare, every_rfc2217_command_is_acknowledged_with_the_value_in_effect)
{
    struct Case
    {
        const char* label;
        // The subnegotiation's value alone, without the option 44 or the IAC framing: the
        // command's code, then its argument.
        std::string command;
        bool understood;
        // Empty both for a refused command and for one that is understood but has no answer, such
        // as suspend. Otherwise it starts with the command's code plus 100.
        std::string reply;
    };
    for (const Case& c : {
             // Speeds are four bytes, highest first: 0x00002580 is 9600.
             Case{"a speed taken", bytes({1, 0, 0, 0x25, 0x80}), true, bytes({101, 0, 0, 0x25, 0x80})},
             Case{"a speed not taken: the one in effect", bytes({1, 0, 0x3d, 0x09, 0x00}), true,
                  bytes({101, 0, 0, 0x25, 0x80})},
             Case{"a speed query", bytes({1, 0, 0, 0, 0}), true, bytes({101, 0, 0, 0x25, 0x80})},
             Case{"a speed of 3 bytes", bytes({1, 0, 0, 0x25}), false, ""},
             Case{"data size 7: the port keeps 8", bytes({2, 7}), true, bytes({102, 8})},
             Case{"parity even", bytes({3, 3}), true, bytes({103, 3})},
             Case{"stop size query", bytes({4, 0}), true, bytes({104, 1})},
             Case{"DTR on", bytes({5, 8}), true, bytes({105, 8})},
             Case{"the modem state polled", bytes({7}), true, bytes({107, 0xb0})},
             Case{"purge both", bytes({12, 3}), true, bytes({112, 3})},
             Case{"purge of nothing", bytes({12, 4}), false, ""},
             Case{"a modem mask", bytes({11, 0x30}), true, bytes({111, 0x30})},
             Case{"suspend", bytes({8}), true, ""},
             Case{"an unknown command", bytes({42, 1}), false, ""},
             Case{"nothing", "", false, ""},
         })
    {
        CFakePort port;
        // Moves the port off its initial 115200, so a speed reply of 9600 shows that the value
        // came from the port's current state.
        port.BaudRate(9600);
        CComPortClient client;
        // Filled beforehand to show that the reply is replaced, not appended to, and is emptied
        // even when the command is refused.
        std::string reply = "stale";
        EXPECT_EQ(ComPortCommand(c.command, port, client, reply), c.understood) << c.label;
        EXPECT_EQ(reply, c.reply) << c.label;
    }
    // One client from here on, because the mask and the suspended flag have to last from one
    // command to the next.
    CFakePort port;
    CComPortClient client;
    std::string reply;
    ASSERT_TRUE(ComPortCommand(bytes({11, 0x10}), port, client, reply));
    // 0xb3 masked with 0x10 leaves 0x10.
    EXPECT_EQ(ModemStateNotice(0xb3, client), bytes({107, 0x10})) << "the client's mask applies";
    ASSERT_TRUE(ComPortCommand(bytes({8}), port, client, reply));
    EXPECT_TRUE(client.suspended);
    ASSERT_TRUE(ComPortCommand(bytes({9}), port, client, reply));
    EXPECT_FALSE(client.suspended);
    ASSERT_TRUE(ComPortCommand(bytes({12, 1}), port, client, reply));
    EXPECT_EQ(port.purged, std::vector<int>{1});
}
