// SPDX-License-Identifier: MIT
#include "Framing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sercat
{
namespace transfer
{

std::uint16_t Crc16(const unsigned char* data, std::size_t size, std::uint16_t crc)
{
    for (std::size_t i = 0; i < size; ++i)
    {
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
    block.append(length - size, static_cast<char>(pad));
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
    return 2 + length + (check == eCheckCrc ? 2 : 1);
}

eBlockCheck CheckBlock(const unsigned char* tail, std::size_t length, eCheck check, unsigned char& number)
{
    if (static_cast<unsigned char>(tail[0] + tail[1]) != 0xff)
        return eBlockBadNumber;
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
    data.resize(data.size() <= kShortBlock ? kShortBlock : kLongBlock, '\0');
    return data;
}

eHeader ParseHeaderData(const unsigned char* data, std::size_t length, CFileHeader& header)
{
    header = CFileHeader();
    if (length == 0 || data[0] == '\0')
        return eHeaderBatchEnd;
    const char* text = reinterpret_cast<const char*>(data);
    const void* nameEnd = std::memchr(text, '\0', length);
    if (nameEnd == nullptr)
        return eHeaderBad;
    const std::size_t nameLength = static_cast<std::size_t>(static_cast<const char*>(nameEnd) - text);
    header.name.assign(text, nameLength);
    // The size, in decimal, ends at a space (a date and a mode may follow) or a NUL.
    std::string size;
    for (std::size_t i = nameLength + 1; i < length && text[i] != '\0' && text[i] != ' '; ++i)
        size += text[i];
    if (size.empty())
        return eHeaderFile;
    for (const char c : size)
        if (c < '0' || c > '9')
            return eHeaderBad;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(size.c_str(), &end, 10);
    if (errno != 0)
        return eHeaderBad;
    header.sizeKnown = true;
    header.size = value;
    return eHeaderFile;
}

std::string SafeFileName(const std::string& announced)
{
    const std::size_t slash = announced.find_last_of('/');
    std::string name = slash == std::string::npos ? announced : announced.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::string();
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::string();
    return name;
}

} // namespace transfer
} // namespace sercat
