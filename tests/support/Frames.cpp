// SPDX-License-Identifier: MIT
#include "Frames.h"

#include "transfer/Framing.h"

namespace frames
{

// Builds sender blocks from strings with sercat's own framing. Data goes as pointer and length, so
// it may contain zero bytes.
std::string Block(unsigned char number, const std::string& data)
{
    using namespace sercat::transfer;
    return MakeBlock(number, reinterpret_cast<const unsigned char*>(data.data()), data.size(), kShortBlock, eCheckCrc);
}

std::string HeaderData(const std::string& name, std::uint64_t size)
{
    return sercat::transfer::MakeHeaderData(name, size);
}

} // namespace frames
