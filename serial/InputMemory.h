// SPDX-License-Identifier: MIT
// The input buffer's memory. Its blocks are cut from slabs taken straight from the
// system, and a slab goes back to the system once the blocks cut from it have all been
// freed: memory that a burst took returns as Read empties the buffer, with no trim of
// the process's heap. Such a trim (malloc_trim) holds each malloc arena's lock while it
// walks that arena, and the receive thread allocates while it holds the buffer lock: in
// a process whose threads share one arena, reception and IsReadEmpty stopped for as long
// as the trim took, hundreds of milliseconds with a large heap.
#ifndef CSERIALPORT_SERIAL_INPUTMEMORY_H
#define CSERIALPORT_SERIAL_INPUTMEMORY_H

#include "MutexLock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <pthread.h>
#include <sys/mman.h>

namespace cserialport
{

class CInputMemory
{
public:
    // A slab is 32 KiB (63 of the 512-byte blocks of a deque of bytes); larger pieces
    // (the deque's map of blocks) come from operator new.
    static constexpr std::size_t kSlabBytes = std::size_t{32} << 10;
    static constexpr std::size_t kLargestBlock = kSlabBytes / 8;

    CInputMemory();
    // Every block has been freed by now: the buffer goes first.
    ~CInputMemory();

    // A block of `bytes` (at most kLargestBlock); std::bad_alloc when the system has no
    // slab to give.
    void* Allocate(std::size_t bytes);
    void Free(void* block) noexcept;
    // Hands the slabs whose blocks were all freed back to the system, but one kept for
    // the next blocks. Unmapping takes time, so callers make this call holding no lock.
    void GiveBack() noexcept;

    CInputMemory(const CInputMemory&) = delete;
    CInputMemory& operator=(const CInputMemory&) = delete;

private:
    struct CSlab;
    CSlab* slabToCut(); // under m_mutex

    pthread_mutex_t m_mutex; // guards what follows; held for a few steps at a time
    CSlab* m_pCutting;       // the slab that blocks are cut from, or null
    CSlab* m_pEmptied;       // slabs whose blocks were all freed, not yet given back
    std::size_t m_uEmptied;
};

// The allocator through which the input buffer reaches its CInputMemory.
template <typename T>
class CInputAllocator
{
public:
    using value_type = T;

    explicit CInputAllocator(CInputMemory* memory) noexcept : m_pMemory(memory) {}
    // Not explicit: the deque converts its allocator to the one for its map of blocks.
    template <typename U>
    // cppcheck-suppress noExplicitConstructor
    CInputAllocator(const CInputAllocator<U>& other) noexcept : m_pMemory(other.Memory())
    {
    }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes <= CInputMemory::kLargestBlock)
            return static_cast<T*>(m_pMemory->Allocate(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) <= CInputMemory::kLargestBlock)
            m_pMemory->Free(p);
        else
            ::operator delete(p);
    }

    CInputMemory* Memory() const noexcept { return m_pMemory; }

private:
    CInputMemory* m_pMemory;
};

template <typename T, typename U>
bool operator==(const CInputAllocator<T>& a, const CInputAllocator<U>& b) noexcept
{
    return a.Memory() == b.Memory();
}
template <typename T, typename U>
bool operator!=(const CInputAllocator<T>& a, const CInputAllocator<U>& b) noexcept
{
    return !(a == b);
}

// Received bytes, oldest at the front.
using CInputBuffer = std::deque<char, CInputAllocator<char>>;

// A slab starts with this record and is aligned to its size, so that a block finds its
// slab by rounding its address down.
struct CInputMemory::CSlab
{
    std::size_t m_uCut;  // bytes cut from the slab so far, this record included
    std::size_t m_uLive; // blocks cut and not yet freed
    CSlab* m_pNext;      // in the list of emptied slabs
};

namespace input_memory
{

constexpr std::size_t kBlockAlignment = alignof(std::max_align_t);

inline std::size_t roundUp(std::size_t bytes, std::size_t to)
{
    return (bytes + to - 1) / to * to;
}

// A slab from the system, aligned to its size: twice the size is mapped and what lies
// outside the aligned part unmapped again.
inline void* mapSlab()
{
    const std::size_t size = CInputMemory::kSlabBytes;
    void* mapped = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    char* const start = static_cast<char*>(mapped);
    const std::size_t past = reinterpret_cast<std::uintptr_t>(start) % size;
    const std::size_t head = past == 0 ? 0 : size - past; // what lies before the aligned part
    char* const aligned = start + head;
    if (head > 0)
        ::munmap(start, head);
    if (size - head > 0)
        ::munmap(aligned + size, size - head);
    return aligned;
}

} // namespace input_memory

inline CInputMemory::CInputMemory() : m_mutex(), m_pCutting(nullptr), m_pEmptied(nullptr), m_uEmptied(0)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

inline CInputMemory::~CInputMemory()
{
    while (m_pEmptied != nullptr)
    {
        CSlab* next = m_pEmptied->m_pNext;
        ::munmap(m_pEmptied, kSlabBytes);
        m_pEmptied = next;
    }
    if (m_pCutting != nullptr)
        ::munmap(m_pCutting, kSlabBytes);
    pthread_mutex_destroy(&m_mutex);
}

// The slab to cut the next block from: the one in use while it has room, else an
// emptied one, else a new one from the system. Null when the system has none.
inline CInputMemory::CSlab* CInputMemory::slabToCut()
{
    if (m_pEmptied != nullptr)
    {
        CSlab* slab = m_pEmptied;
        m_pEmptied = slab->m_pNext;
        --m_uEmptied;
        return slab;
    }
    return static_cast<CSlab*>(input_memory::mapSlab());
}

inline void* CInputMemory::Allocate(std::size_t bytes)
{
    const std::size_t size = input_memory::roundUp(bytes, input_memory::kBlockAlignment);
    CMutexLock lock(m_mutex);
    if (m_pCutting != nullptr && m_pCutting->m_uCut + size > kSlabBytes)
    {
        if (m_pCutting->m_uLive == 0)
        {
            m_pCutting->m_uCut =
                input_memory::roundUp(sizeof(CSlab), input_memory::kBlockAlignment); // all freed: cut it again
        }
        else
        {
            m_pCutting = nullptr; // the last of its blocks to be freed empties it
        }
    }
    if (m_pCutting == nullptr)
    {
        CSlab* slab = slabToCut();
        if (slab == nullptr)
            throw std::bad_alloc();
        slab->m_uCut = input_memory::roundUp(sizeof(CSlab), input_memory::kBlockAlignment);
        slab->m_uLive = 0;
        slab->m_pNext = nullptr;
        m_pCutting = slab;
    }
    void* block = reinterpret_cast<char*>(m_pCutting) + m_pCutting->m_uCut;
    m_pCutting->m_uCut += size;
    ++m_pCutting->m_uLive;
    return block;
}

inline void CInputMemory::Free(void* block) noexcept
{
    if (block == nullptr)
        return;
    char* const byte = static_cast<char*>(block);
    CSlab* slab = reinterpret_cast<CSlab*>(byte - reinterpret_cast<std::uintptr_t>(byte) % kSlabBytes);
    CMutexLock lock(m_mutex);
    if (--slab->m_uLive == 0 && slab != m_pCutting)
    {
        slab->m_pNext = m_pEmptied;
        m_pEmptied = slab;
        ++m_uEmptied;
    }
}

inline void CInputMemory::GiveBack() noexcept
{
    for (;;)
    {
        CSlab* slab = nullptr;
        {
            CMutexLock lock(m_mutex);
            if (m_uEmptied <= 1) // one stays, so that a steady flow maps and unmaps nothing
                return;
            slab = m_pEmptied;
            m_pEmptied = slab->m_pNext;
            --m_uEmptied;
        }
        ::munmap(slab, kSlabBytes);
    }
}

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_INPUTMEMORY_H
