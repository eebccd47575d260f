// SPDX-License-Identifier: MIT
// The framing of sercat's XMODEM and YMODEM, table by table: the checks, the blocks,
// block 0, and the names a receiver accepts.
#include "transfer/Framing.h"

#include <gtest/gtest.h>

using namespace sercat::transfer;

namespace
{

// The pointer borrows the string's storage, so it holds only while that string lives and stays
// unchanged; pass a named string, not a temporary.
const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Bytes that tell a shift or a loss.
std::string numberedBytes(std::size_t size)
{
    // The text counts up, "0,1,2,", so a lost or shifted byte changes what follows. Size 5 builds
    // the six bytes "0,1,2," and cuts them to "0,1,2"; size 0 gives an empty string.
    std::string data;
    for (std::size_t i = 0; data.size() < size; ++i)
        data += std::to_string(i) + ",";
    data.resize(size);
    return data;
}

} // namespace

TEST(SercatFraming, crc16_and_checksum_match_the_reference_values)
{
    const std::string check = "123456789";
    EXPECT_EQ(Crc16(bytes(check), check.size()), 0x31c3); // CRC-16/XMODEM's check value
    // With no bytes the CRC stays at its start value, 0, and the null pointer must not be read.
    EXPECT_EQ(Crc16(nullptr, 0), 0);
    // The sum is 0x1dd, more than a byte holds, so this pins that the low eight bits, 0xdd, are
    // kept.
    EXPECT_EQ(CheckSum(bytes(check), check.size()),
              (0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39) & 0xff);
    // Here the sum wraps many times over: 200 * 255 = 51000, whose low byte is 0x38.
    const std::string high(200, '\xff');
    EXPECT_EQ(CheckSum(bytes(high), high.size()), (200 * 0xff) & 0xff);
}

TEST(SercatFraming, a_block_has_its_header_number_padding_and_check)
{
    struct Case
    {
        unsigned char number;
        // size counts the data bytes given, length the data field they are padded to. size must
        // not exceed length, or the unsigned subtraction below wraps.
        std::size_t size, length;
        eCheck check;
    };
    // The rows take in a part-filled block, an exactly full one, a 1024-byte one with the highest
    // number, and an empty one numbered 0. Their padding is 123, 0, 24 and 128 bytes.
    for (const Case& c : {Case{1, 5, 128, eCheckSum}, Case{2, 128, 128, eCheckCrc}, Case{255, 1000, 1024, eCheckCrc},
                          Case{0, 0, 128, eCheckCrc}})
    {
        SCOPED_TRACE(std::to_string(c.number) + "/" + std::to_string(c.size));
        const std::string data = numberedBytes(c.size);
        const std::string block = MakeBlock(c.number, bytes(data), data.size(), c.length, c.check);
        // BlockTail counts everything after the first byte: number, complement, data and check.
        // For 128 data bytes the block is 132 bytes with a checksum and 133 with a CRC.
        ASSERT_EQ(block.size(), 1 + BlockTail(c.length, c.check));
        EXPECT_EQ(BlockLength(static_cast<unsigned char>(block[0])), c.length);
        EXPECT_EQ(static_cast<unsigned char>(block[1]), c.number);
        // The number goes out a second time as its complement, so 1 is followed by 0xfe and 255 by
        // 0.
        EXPECT_EQ(static_cast<unsigned char>(block[2]), 0xff - c.number);
        EXPECT_EQ(block.substr(3, c.size), data);
        // In the full block this compares two empty strings; position 131 still lies inside the
        // block, so substr does not throw.
        EXPECT_EQ(block.substr(3 + c.size, c.length - c.size), std::string(c.length - c.size, '\x1a'));
        // The check covers the data and its padding, not the three header bytes before them.
        const unsigned char* body = bytes(block) + 3;
        // A CRC takes the last two bytes, high byte first; a checksum takes the last one.
        if (c.check == eCheckCrc)
            EXPECT_EQ((static_cast<unsigned char>(block[3 + c.length]) << 8) | static_cast<unsigned char>(block.back()),
                      Crc16(body, c.length));
        else
            EXPECT_EQ(static_cast<unsigned char>(block.back()), CheckSum(body, c.length));

        unsigned char number = 0;
        // CheckBlock starts at the number, not at the byte that tells the length, hence the + 1.
        // It hands the number back through its last argument.
        EXPECT_EQ(CheckBlock(bytes(block) + 1, c.length, c.check, number), eBlockGood);
        EXPECT_EQ(number, c.number);
        std::string damaged = block;
        // One bit flips in the middle of the data field. In the 5-byte row that spot is padding,
        // so damage there has to be caught too.
        damaged[3 + c.length / 2] ^= 0x01;
        EXPECT_EQ(CheckBlock(bytes(damaged) + 1, c.length, c.check, number), eBlockBadCheck);
        // Starting again from the good block leaves the complement as the sole damage. The check
        // still matches, so the result must name the number instead.
        damaged = block;
        damaged[2] ^= 0x01;
        EXPECT_EQ(CheckBlock(bytes(damaged) + 1, c.length, c.check, number), eBlockBadNumber);
    }
    // kEot begins no block, and length 0 is how a caller tells it from one.
    EXPECT_EQ(BlockLength(kEot), 0u);
}

TEST(SercatFraming, block_0_carries_the_name_and_size_or_ends_the_batch)
{
    const std::string data = MakeHeaderData("image.bin", 70000);
    ASSERT_EQ(data.size(), 128u);
    // The name, its NUL, five digits and their NUL make 16 bytes. The literal is split because
    // "\070000" would be read as the octal escape \070 followed by "000", and the length is given
    // because a plain C string would stop at the first NUL.
    EXPECT_EQ(data.substr(0, 16), std::string("image.bin\0"
                                              "70000\0",
                                              16));
    EXPECT_EQ(data.substr(16), std::string(112, '\0'));
    // A 200-byte name with its NUL and the size does not fit in 128 bytes, so the larger block is
    // used.
    EXPECT_EQ(MakeHeaderData(std::string(200, 'n'), 1).size(), 1024u);
    EXPECT_EQ(MakeHeaderData(std::string(), 0), std::string(128, '\0'));

    struct Case
    {
        std::string data;
        eHeader kind;
        std::string name;
        // False when no digits follow the name; the size of 0 beside it then says nothing about
        // the file's length.
        bool sizeKnown;
        std::uint64_t size;
    };
    const Case cases[] = {
        {std::string("a.bin\0"
                     "1234\0",
                     11),
         eHeaderFile, "a.bin", true, 1234},
        {std::string("a.bin\0"
                     "1234 14567123 100644\0",
                     27),
         eHeaderFile, "a.bin", true, 1234}, // date and mode
        {std::string("a.bin\0\0", 7), eHeaderFile, "a.bin", false, 0},
        {std::string(128, '\0'), eHeaderBatchEnd, "", false, 0},
        {std::string(128, 'x'), eHeaderBad, "", false, 0}, // no end to the name
        {std::string("a\0"
                     "12x4\0",
                     7),
         eHeaderBad, "a", false, 0}, // no number
        {std::string("a\0"
                     "99999999999999999999999\0",
                     26),
         eHeaderBad, "a", false, 0}, // beyond 64 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data.substr(0, 20));
        std::string block = c.data;
        // Short rows are filled up with NULs to a whole block. The row of 128 'x' is already full,
        // so it keeps no NUL and the parser has to stop at the length it was given.
        block.resize(128, '\0');
        CFileHeader header;
        EXPECT_EQ(ParseHeaderData(bytes(block), block.size(), header), c.kind);
        // Name and size are compared for accepted files alone; in the other rows those columns are
        // not checked.
        if (c.kind == eHeaderFile)
        {
            EXPECT_EQ(header.name, c.name);
            EXPECT_EQ(header.sizeKnown, c.sizeKnown);
            EXPECT_EQ(header.size, c.size);
        }
    }
}

TEST(SercatFraming, a_received_name_is_its_last_path_component_or_refused)
{
    // An empty second string means refused. The path is cut first and the rest judged after, so
    // "dir/.." fails as "..". Bytes cannot be judged one by one: 0x80 passes as the second byte of
    // \xd1\x80, while \xc2\x9b is well-formed UTF-8 and still a control.
    const std::pair<std::string, std::string> cases[] = {{"image.bin", "image.bin"},
                                                         {"dir/sub/image.bin", "image.bin"},
                                                         {"/etc/passwd", "passwd"},
                                                         {"../../.bashrc", ".bashrc"},
                                                         {"with space", "with space"},
                                                         {"", ""},
                                                         {".", ""},
                                                         {"..", ""},
                                                         {"dir/..", ""},
                                                         {"dir/", ""},
                                                         {"a\nb", ""},
                                                         {"x\x1b[2J", ""},
                                                         {"tab\there", ""},
                                                         {"del\x7f", ""},
                                                         {"csi\x9bm", ""},     // C1, a byte
                                                         {"csi\xc2\x9bm", ""}, // C1 in UTF-8
                                                         {"nel\xc2\x85", ""},
                                                         {"caf\xc3\xa9", "caf\xc3\xa9"}, // UTF-8
                                                         {"\xd1\x80", "\xd1\x80"},       // 0x80 within UTF-8
                                                         {"latin1\xe9", "latin1\xe9"}};  // not UTF-8, no control
    for (const auto& c : cases)
        EXPECT_EQ(SafeFileName(c.first), c.second) << c.first;
}

// Names in messages: UTF-8 as it is, the rest as \xNN.
TEST(SercatFraming, a_name_is_shown_with_its_controls_and_stray_bytes_escaped)
{
    // Being valid UTF-8 is not enough, as \xc2\x9b is a control and has both bytes escaped. A
    // sequence cut short or overlong is escaped byte by byte. The backslash is escaped too, so a
    // name that spells out "\x1b" cannot pass for an escaped control.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.bin", "plain.bin"},       {"caf\xc3\xa9", "caf\xc3\xa9"},    {"x\x1b[2J", "x\\x1b[2J"},
        {"csi\xc2\x9b", "csi\\xc2\\x9b"}, {"latin1\xe9", "latin1\\xe9"},     {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"cut\xe2\x82", "cut\\xe2\\x82"}, {"back\\slash", "back\\x5cslash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownName(c.first), c.second) << c.first;
}
