// SPDX-License-Identifier: MIT
// libFuzzer target: whatever a device may send to sercat's XMODEM and YMODEM receiver.
// The first byte chooses how the rest is read: as the device's bytes, in order, or
// (structured) as steps that build well-formed blocks with valid checks, names and
// sizes, EOTs and noise, which reach far deeper into a transfer than random bytes do.
// The files go to memory, and must never hold more than their limit, be opened under a
// name that is not a plain one, or be taken as complete short of the size announced.
#include "FuzzLink.h"
#include "transfer/Framing.h"
#include "transfer/Receiver.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace sercat::transfer;

namespace
{

constexpr std::uint64_t kLimit = 4096;

// The progress the receiver last showed: the size the current file announced.
class CLastProgress : public CProgressView
{
public:
    void Update(const CProgress& progress) override { m_last = progress; }
    const CProgress& Last() const { return m_last; }

private:
    CProgress m_last;
};

class CMemorySink : public CSink
{
public:
    explicit CMemorySink(const CLastProgress& progress) : m_progress(progress) {}
    bool Open(const std::string& name, std::string&) override
    {
        // YMODEM names come through SafeFileName; XMODEM's is the user's (empty here).
        if (!name.empty() && (SafeFileName(name) != name || name.find('/') != std::string::npos))
            std::abort();
        m_uSize = 0;
        return true;
    }
    bool Write(const unsigned char*, std::size_t size, std::string&) override
    {
        m_uSize += size;
        if (m_uSize > kLimit)
            std::abort();
        return true;
    }
    bool Close(bool complete, std::string&) override
    {
        const CProgress& last = m_progress.Last();
        if (complete && last.sizeKnown && m_uSize < last.size)
            std::abort(); // a file ended short taken as whole
        return true;
    }

private:
    const CLastProgress& m_progress;
    std::uint64_t m_uSize = 0;
};

// Steps, each led by a byte: its low two bits say what it makes.
std::string structured(const std::uint8_t* data, std::size_t size)
{
    std::string line;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size)
    {
        const std::uint8_t step = next();
        switch (step & 3)
        {
        case 0: // a data block: its number, then how much of it the input fills
        {
            const unsigned char number = next();
            const std::size_t length = (step & 4) != 0 ? kLongBlock : kShortBlock;
            std::string block(length, '\0');
            for (std::size_t i = 0, n = next(); i < n && i < length; ++i)
                block[i] = static_cast<char>(next());
            line += MakeBlock(number, reinterpret_cast<const unsigned char*>(block.data()), length, length,
                              (step & 8) != 0 ? eCheckSum : eCheckCrc);
            break;
        }
        case 1: // a name block: a short name and a size
        {
            std::string name;
            for (std::size_t i = 0, n = next() % 12; i < n; ++i)
                name += static_cast<char>(next());
            const std::uint64_t announced = static_cast<std::uint64_t>(next()) << ((step >> 2) & 7);
            const std::string header = MakeHeaderData(name, announced);
            line += MakeBlock(0, reinterpret_cast<const unsigned char*>(header.data()), header.size(), header.size(),
                              eCheckCrc);
            break;
        }
        case 2: line += static_cast<char>(kEot); break;
        default: // raw bytes
            for (std::size_t i = 0, n = (step >> 2) & 15; i < n; ++i)
                line += static_cast<char>(next());
        }
    }
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string built = (data[0] & 0x80) != 0 ? structured(data + 1, size - 1) : std::string();
    const std::uint8_t* bytes = built.empty() ? data + 1 : reinterpret_cast<const std::uint8_t*>(built.data());
    const std::size_t count = built.empty() ? size - 1 : built.size();
    for (const eProtocol protocol : {eXmodem, eYmodem})
    {
        CFuzzLink link(bytes, count);
        CLastProgress progress;
        CMemorySink sink(progress);
        CReceiveSetup setup;
        setup.protocol = protocol;
        setup.limit = kLimit;
        setup.startMs = 6000 * (data[0] % 4); // two starts, or none
        const CResult result = Receive(link, setup, sink, &progress);
        if (result.outcome != eDone && result.message.empty())
            std::abort(); // a failure that does not say why
    }
    CFileHeader header;
    ParseHeaderData(data, size, header);
    SafeFileName(std::string(reinterpret_cast<const char*>(data), size));
    ShownName(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
