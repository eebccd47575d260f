// SPDX-License-Identifier: MIT
// The bytes of XMODEM and YMODEM: the control characters, the checks, the blocks and
// the YMODEM header block (block 0), built and taken apart. Nothing here does I/O, so
// that the table test and the fuzz target reach every rule.
#ifndef SERCAT_TRANSFER_FRAMING_H
#define SERCAT_TRANSFER_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sercat
{
namespace transfer
{

constexpr unsigned char kSoh = 0x01; // a block of 128 bytes follows
constexpr unsigned char kStx = 0x02; // a block of 1024 bytes follows
constexpr unsigned char kEot = 0x04; // the end of the file
constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;     // also the receiver's start: blocks with a checksum
constexpr unsigned char kCan = 0x18;     // two in a row end the transfer
constexpr unsigned char kSub = 0x1a;     // pads the last block
constexpr unsigned char kCrcStart = 'C'; // the receiver's start: blocks with CRC-16

constexpr std::size_t kShortBlock = 128;
constexpr std::size_t kLongBlock = 1024;

// How a block is checked: one byte of sum, or CRC-16/XMODEM (big-endian on the line).
enum eCheck
{
    eCheckSum,
    eCheckCrc
};

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection; of "123456789" 0x31c3.
std::uint16_t Crc16(const unsigned char* data, std::size_t size, std::uint16_t crc = 0);
// The arithmetic sum of the bytes, modulo 256.
unsigned char CheckSum(const unsigned char* data, std::size_t size);

// The bytes of one block on the line: SOH or STX, the number and its complement, the
// data padded with pad to 128 or 1024 bytes, then the check. size may not exceed the
// block's length.
std::string MakeBlock(unsigned char number, const unsigned char* data, std::size_t size, std::size_t length,
                      eCheck check, unsigned char pad = kSub);

// The length of the block a header byte starts (SOH 128, STX 1024), 0 for any other.
std::size_t BlockLength(unsigned char header);
// The bytes after the header byte of a block: the number, its complement, the data and the check.
std::size_t BlockTail(std::size_t length, eCheck check);

enum eBlockCheck
{
    eBlockGood,
    eBlockBadNumber, // the number and its complement disagree
    eBlockBadCheck   // the data does not match its checksum or CRC
};
// Checks a block's tail (BlockTail bytes) and gives its number.
eBlockCheck CheckBlock(const unsigned char* tail, std::size_t length, eCheck check, unsigned char& number);

// The file a YMODEM header block announces.
struct CFileHeader
{
    std::string name; // as sent: a path perhaps, untrusted
    bool sizeKnown = false;
    std::uint64_t size = 0;
};

// Block 0's data: the name, NUL, the size in decimal, NUL; padded with NULs to 128 bytes,
// or 1024 when the name needs them. An empty name makes the block that ends a batch.
std::string MakeHeaderData(const std::string& name, std::uint64_t size);

enum eHeader
{
    eHeaderFile,     // a file: its name and perhaps its size
    eHeaderBatchEnd, // the empty name: the batch is over
    eHeaderBad       // a name without its end, or a size that is no number
};
// Reads block 0's data (length bytes).
eHeader ParseHeaderData(const unsigned char* data, std::size_t length, CFileHeader& header);

// The name to create for a received file: the announced name's last path component.
// Empty when it must be refused: nothing left, ".", "..", or a control character (C0,
// DEL or C1, whether as a byte or in UTF-8).
std::string SafeFileName(const std::string& announced);
// A name from the device, fit for a message: valid UTF-8 as it is; control characters,
// bytes that are not UTF-8 and the backslash as \xNN.
std::string ShownName(const std::string& name);

} // namespace transfer
} // namespace sercat

#endif // SERCAT_TRANSFER_FRAMING_H
