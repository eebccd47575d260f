// SPDX-License-Identifier: MIT
// libFuzzer target: whatever a receiver may answer sercat's XMODEM and YMODEM sender.
// The first byte chooses the protocol and the block size, the rest are the receiver's
// bytes, in order. A transfer may fail, but never without saying why.
#include "FuzzLink.h"
#include "transfer/Sender.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace sercat::transfer;

namespace
{

// Two files to send, made once: 1100 bytes and an empty one.
const std::vector<std::string>& files()
{
    static const std::vector<std::string> paths = [] {
        char directory[] = "/tmp/cserialport-fuzz-XXXXXX";
        if (::mkdtemp(directory) == nullptr)
            std::abort();
        const std::vector<std::string> made = {std::string(directory) + "/a.bin", std::string(directory) + "/empty"};
        std::ofstream(made[0], std::ios::binary) << std::string(1100, 'a');
        std::ofstream(made[1], std::ios::binary);
        return made;
    }();
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    CFuzzLink link(data + 1, size - 1);
    CSendSetup setup;
    setup.protocol = (data[0] & 1) != 0 ? eXmodem : eYmodem;
    setup.blockSize = (data[0] & 2) != 0 ? 128 : 1024;
    setup.startMs = 6000;
    setup.files = setup.protocol == eXmodem ? std::vector<std::string>{files()[0]} : files();
    const CResult result = Send(link, setup, nullptr);
    if (result.outcome != eDone && result.message.empty())
        std::abort(); // a failure that does not say why
    return 0;
}
