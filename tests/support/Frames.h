// SPDX-License-Identifier: MIT
// XMODEM and YMODEM blocks for a test that plays the sender on the device's side, made
// by sercat's own framing (tested apart, in SercatFramingTest.cpp).
#ifndef CSERIALPORT_TESTS_FRAMES_H
#define CSERIALPORT_TESTS_FRAMES_H

#include <cstdint>
#include <string>

namespace frames
{

// A 128-byte block with CRC-16, padded.
std::string Block(unsigned char number, const std::string& data);
// Block 0's data: name and size.
std::string HeaderData(const std::string& name, std::uint64_t size);

} // namespace frames

#endif // CSERIALPORT_TESTS_FRAMES_H
