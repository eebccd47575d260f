// SPDX-License-Identifier: MIT
// libFuzzer target: whatever a device may send to sercat's XMODEM and YMODEM receiver.
// The input is the device's bytes, in order; once they run out every wait times out.
// The files go to memory, and must never hold more than their limit, nor be opened
// under a name that is not a plain one.
#include "transfer/Framing.h"
#include "transfer/Receiver.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace sercat::transfer;

namespace
{

class CFuzzLink : public CLink
{
public:
    CFuzzLink(const std::uint8_t* data, std::size_t size) : m_pData(data), m_uSize(size) {}
    bool Send(const unsigned char*, std::size_t) override { return true; }
    eGot Receive(unsigned char& byte, int) override
    {
        if (m_uAt == m_uSize)
            return eGotTimeOut;
        byte = m_pData[m_uAt++];
        return eGotByte;
    }
    void Purge() override {}

private:
    const std::uint8_t* m_pData;
    std::size_t m_uSize;
    std::size_t m_uAt = 0;
};

constexpr std::uint64_t kLimit = 4096;

class CMemorySink : public CSink
{
public:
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
    bool Close(bool, std::string&) override { return true; }

private:
    std::uint64_t m_uSize = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    for (const eProtocol protocol : {eXmodem, eYmodem})
    {
        CFuzzLink link(data + 1, size - 1);
        CMemorySink sink;
        CReceiveSetup setup;
        setup.protocol = protocol;
        setup.limit = kLimit;
        setup.startMs = 6000 * (data[0] % 4); // two starts, or none
        Receive(link, setup, sink, nullptr);
    }
    CFileHeader header;
    ParseHeaderData(data, size, header);
    SafeFileName(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
