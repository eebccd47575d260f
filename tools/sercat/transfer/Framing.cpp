// SPDX-License-Identifier: MIT
#include "Framing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sercat
{
namespace transfer
{

// Builds and checks the blocks of a serial file transfer, and makes names sent by the far end fit
// to create or to print. MakeBlock and CheckBlock mirror each other around the same two check
// functions; a reader takes the header byte, sizes the rest with BlockLength and BlockTail, then
// passes that tail to CheckBlock. MakeHeaderData and ParseHeaderData do the same for the data
// inside block 0. SafeFileName and ShownName walk a name with one UTF-8 decoder, the first
// refusing what the second escapes. No state is kept between calls.
std::uint16_t Crc16(const unsigned char* data, std::size_t size, std::uint16_t crc)
{
    for (std::size_t i = 0; i < size; ++i)
    {
        // The byte enters at the top and eight shifts push it out. From 0, a byte 0x01 gives
        // 0x0100, seven shifts make 0x8000, and the eighth leaves 0x1021.
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

unsigned char CheckSum(const unsigned char* data, std::size_t size)
{
    unsigned int sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    return static_cast<unsigned char>(sum & 0xff);
}

std::string MakeBlock(unsigned char number, const unsigned char* data, std::size_t size, std::size_t length,
                      eCheck check, unsigned char pad)
{
    std::string block;
    block.reserve(3 + length + 2);
    block += static_cast<char>(length == kLongBlock ? kStx : kSoh);
    block += static_cast<char>(number);
    block += static_cast<char>(0xff - number);
    block.append(reinterpret_cast<const char*>(data), size);
    // The subtraction is unsigned: a size above length would wrap to a huge count.
    block.append(length - size, static_cast<char>(pad));
    // Points into the block itself, past its three leading bytes, so the check covers data and
    // padding but not the number. Appending may move the buffer, so the check is worked out before
    // its bytes are added.
    const unsigned char* body = reinterpret_cast<const unsigned char*>(block.data()) + 3;
    if (check == eCheckCrc)
    {
        const std::uint16_t crc = Crc16(body, length);
        block += static_cast<char>(crc >> 8);
        block += static_cast<char>(crc & 0xff);
    }
    else
        block += static_cast<char>(CheckSum(body, length));
    return block;
}

std::size_t BlockLength(unsigned char header)
{
    return header == kSoh ? kShortBlock : header == kStx ? kLongBlock : 0;
}

std::size_t BlockTail(std::size_t length, eCheck check)
{
    // With CRC a long block's tail is 2 + 1024 + 2 = 1028 bytes, the size of the receiver's
    // buffer.
    return 2 + length + (check == eCheckCrc ? 2 : 1);
}

eBlockCheck CheckBlock(const unsigned char* tail, std::size_t length, eCheck check, unsigned char& number)
{
    if (static_cast<unsigned char>(tail[0] + tail[1]) != 0xff)
        return eBlockBadNumber;
    // Set before the data is checked, so it is also given with eBlockBadCheck; with
    // eBlockBadNumber it is left as it was.
    number = tail[0];
    const unsigned char* data = tail + 2;
    if (check == eCheckCrc)
    {
        const std::uint16_t crc = static_cast<std::uint16_t>((data[length] << 8) | data[length + 1]);
        return Crc16(data, length) == crc ? eBlockGood : eBlockBadCheck;
    }
    return CheckSum(data, length) == data[length] ? eBlockGood : eBlockBadCheck;
}

std::string MakeHeaderData(const std::string& name, std::uint64_t size)
{
    std::string data;
    if (!name.empty())
        data = name + '\0' + std::to_string(size) + '\0';
    // "a.bin" of 300 bytes takes 5 + 1 + 3 + 1 = 10 bytes and is padded to 128. An empty name
    // leaves 128 NULs, which ParseHeaderData reads as the batch's end.
    data.resize(data.size() <= kShortBlock ? kShortBlock : kLongBlock, '\0');
    return data;
}

eHeader ParseHeaderData(const unsigned char* data, std::size_t length, CFileHeader& header)
{
    header = CFileHeader();
    if (length == 0 || data[0] == '\0')
        return eHeaderBatchEnd;
    const char* text = reinterpret_cast<const char*>(data);
    // The search is bounded by length, since a damaged or hostile block need not hold a NUL.
    const void* nameEnd = std::memchr(text, '\0', length);
    if (nameEnd == nullptr)
        return eHeaderBad;
    const std::size_t nameLength = static_cast<std::size_t>(static_cast<const char*>(nameEnd) - text);
    header.name.assign(text, nameLength);
    // The size, in decimal, ends at a space (a date and a mode may follow) or a NUL.
    std::string size;
    for (std::size_t i = nameLength + 1; i < length && text[i] != '\0' && text[i] != ' '; ++i)
        size += text[i];
    // A missing size is no error: sizeKnown stays false.
    if (size.empty())
        return eHeaderFile;
    // strtoull would take a sign or leading white space, so anything but digits is refused first.
    for (const char c : size)
        if (c < '0' || c > '9')
            return eHeaderBad;
    // strtoull sets errno on overflow but does not clear it, so an older error would look like
    // one. 18446744073709551616, one past the largest 64-bit value, is refused this way.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(size.c_str(), &end, 10);
    if (errno != 0)
        return eHeaderBad;
    header.sizeKnown = true;
    header.size = value;
    return eHeaderFile;
}

namespace
{

// The length of the valid UTF-8 sequence at text[at] and its code point; 0 when the
// bytes there are no such sequence (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, cut short).
std::size_t utf8Sequence(const std::string& text, std::size_t at, std::uint32_t& point)
{
    // The lead byte's high bits give the length; the rest of it starts the code point.
    struct CLead
    {
        std::size_t length;
        std::uint32_t least; // the smallest code point of that length: smaller is overlong
        unsigned char mask, value;
    };
    // A lead byte belongs to the row where lead & mask equals value: 0xe2 & 0xf0 is 0xe0, so three
    // bytes. 0x80 to 0xbf and 0xf8 up match no row.
    static const CLead kLeads[] = {
        {1, 0, 0x80, 0x00}, {2, 0x80, 0xe0, 0xc0}, {3, 0x800, 0xf0, 0xe0}, {4, 0x10000, 0xf8, 0xf0}};
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t least = 0;
    for (const CLead& kind : kLeads)
        if ((lead & kind.mask) == kind.value)
        {
            length = kind.length;
            least = kind.least;
            point = lead & static_cast<unsigned char>(~kind.mask);
            break;
        }
    if (length == 0)
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        point = (point << 6) | (next & 0x3fu);
    }
    // c0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused as overlong.
    // point may already be written when 0 is returned, so callers look at the length first.
    if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    return length;
}

// C0, DEL and C1: what a terminal may take as a command.
bool isControl(std::uint32_t point)
{
    return point < 0x20 || (point >= 0x7f && point <= 0x9f);
}

} // namespace

std::string SafeFileName(const std::string& announced)
{
    // "../../a.bin" becomes "a.bin"; a name that ends in a slash leaves nothing and is refused.
    const std::size_t slash = announced.find_last_of('/');
    std::string name = slash == std::string::npos ? announced : announced.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::string();
    for (std::size_t at = 0; at < name.size();)
    {
        std::uint32_t point = 0;
        const std::size_t length = utf8Sequence(name, at, point);
        // A byte outside UTF-8 stands for itself, as an 8-bit terminal takes it.
        if (isControl(length == 0 ? static_cast<unsigned char>(name[at]) : point))
            return std::string();
        // Steps over a whole sequence, so its continuation bytes are not mistaken for C1 controls:
        // in c3 80 the 0x80 is part of a letter.
        at += length == 0 ? 1 : length;
    }
    return name;
}

std::string ShownName(const std::string& name)
{
    std::string shown;
    for (std::size_t at = 0; at < name.size();)
    {
        std::uint32_t point = 0;
        const std::size_t length = utf8Sequence(name, at, point);
        // The backslash is escaped too, as \x5c, so a name that spells out "\x1b" cannot pass for
        // an escaped control byte.
        if (length == 0 || isControl(point) || point == '\\')
        {
            // A C1 control in UTF-8 is shown as its bytes, as is anything not UTF-8.
            for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i)
            {
                static const char kHex[] = "0123456789abcdef";
                const unsigned char byte = static_cast<unsigned char>(name[at + i]);
                shown += "\\x";
                shown += kHex[byte >> 4];
                shown += kHex[byte & 0xf];
            }
        }
        else
            shown.append(name, at, length);
        at += length == 0 ? 1 : length;
    }
    return shown;
}

} // namespace transfer
} // namespace sercat
