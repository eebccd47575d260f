// SPDX-License-Identifier: MIT
// The bytes a device sends in the measurements.
#ifndef CSERIALPORT_BENCH_PATTERN_H
#define CSERIALPORT_BENCH_PATTERN_H

#include <cstddef>
#include <string>

namespace bench
{

// Bytes that show a loss or a shift: no run repeats within 251 bytes.
inline std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace bench

#endif // CSERIALPORT_BENCH_PATTERN_H
