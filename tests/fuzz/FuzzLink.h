// SPDX-License-Identifier: MIT
// The far end for the fuzz targets: its bytes are the input, in order; once they run
// out every wait times out at once, and the link's own clock moves on by the wait, so
// that the transfers' deadlines pass without real time passing.
#ifndef CSERIALPORT_FUZZ_LINK_H
#define CSERIALPORT_FUZZ_LINK_H

#include "transfer/Link.h"

#include <cstdint>

class CFuzzLink : public sercat::transfer::CLink
{
public:
    CFuzzLink(const std::uint8_t* data, std::size_t size) : m_pData(data), m_uSize(size) {}
    bool Send(const unsigned char*, std::size_t) override { return true; }
    eGot Receive(unsigned char& byte, int timeoutMs) override
    {
        if (m_uAt == m_uSize)
        {
            m_now += std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1);
            return eGotTimeOut;
        }
        byte = m_pData[m_uAt++];
        return eGotByte;
    }
    void Purge() override {}
    std::chrono::steady_clock::time_point Now() const override { return m_now; }

private:
    const std::uint8_t* m_pData;
    std::size_t m_uSize;
    std::size_t m_uAt = 0;
    std::chrono::steady_clock::time_point m_now;
};

#endif // CSERIALPORT_FUZZ_LINK_H
