// SPDX-License-Identifier: MIT
// Prints the binary layout of CSerialPort as a user's program and the built library see
// it: the size and alignment of the class, the offset and size of each data member, the
// parity values, and the virtual table that the library's constructor installs, read
// slot by slot from the library itself. The ABI check compares this with the baseline.
#include "cserialport/SerialPort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <memory>
#include <string>

namespace
{

std::string demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 ? text.get() : name;
}

// The symbol at an address: its mangled name and its size, or an empty name.
struct Symbol
{
    std::string name;
    std::size_t size = 0;
};

Symbol symbolAt(const void* address)
{
    Dl_info info{};
    void* entry = nullptr; // the symbol's ELF entry
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || info.dli_sname == nullptr || info.dli_saddr != address)
        return {};
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    return {info.dli_sname, symbol != nullptr ? static_cast<std::size_t>(symbol->st_size) : 0};
}

template <typename T>
void member(const char* name, const CSerialPort& port, const T& field)
{
    const auto offset = reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&port);
    std::printf("member %s offset %td size %zu\n", name, offset, sizeof field);
}

// Which destructor a slot holds: the vtable has the complete-object one, then the
// deleting one. Their names demangle alike, so the mangled name tells them apart.
const char* destructorKind(const std::string& mangled)
{
    if (mangled.find("D0E") != std::string::npos)
        return " deleting";
    if (mangled.find("D1E") != std::string::npos || mangled.find("D2E") != std::string::npos)
        return " complete";
    return "";
}

} // namespace

int main()
{
    // A real port on a pseudo-terminal, so that the virtual table is the one that the
    // library's constructor installs.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    {
        std::fprintf(stderr, "cannot make a pseudo-terminal\n");
        return 2;
    }
    CSerialPort port(ptsname(master), 9600, e8N1, false);
    if (!port.m_bOpen)
    {
        std::fprintf(stderr, "cannot open the pseudo-terminal through the library\n");
        return 2;
    }

    std::printf("class CSerialPort size %zu align %zu\n", sizeof(CSerialPort), alignof(CSerialPort));
    member("m_fd", port, port.m_fd);
    member("m_bOpen", port, port.m_bOpen);
    member("m_pPrivate", port, port.m_pPrivate);
    member("m_bPortGone", port, port.m_bPortGone);
    std::printf("enum eParityBitStop size %zu e8N1=%d e8E1=%d e8O1=%d\n", sizeof(eParityBitStop), e8N1, e8E1, e8O1);

    // The vtable object begins two words before the slot that the object points at:
    // the offset to the top of the object, then the typeinfo.
    void* const* slots = nullptr;
    std::memcpy(&slots, static_cast<const void*>(&port), sizeof slots); // the object's first word
    const void* const* table = slots - 2;
    const Symbol vtable = symbolAt(table);
    if (vtable.name.empty() || vtable.size == 0)
    {
        std::fprintf(stderr, "the object's virtual table is not an exported symbol of the library\n");
        return 2;
    }
    std::printf("vtable %s offset-to-top %td typeinfo %s\n", demangle(vtable.name.c_str()).c_str(),
                reinterpret_cast<std::ptrdiff_t>(table[0]), demangle(symbolAt(table[1]).name.c_str()).c_str());
    const std::size_t count = vtable.size / sizeof(void*) - 2;
    for (std::size_t i = 0; i < count; ++i)
    {
        const Symbol function = symbolAt(slots[i]);
        const std::string name = function.name.empty() ? "?" : demangle(function.name.c_str());
        std::printf("slot %zu %s%s\n", i, name.c_str(), destructorKind(function.name));
    }
    return 0;
}
