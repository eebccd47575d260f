# SPDX-License-Identifier: MIT
# CSERIALPORT_ATOMIC_LIBS: what a link needs for the atomics the project's code uses, empty
# where the compiler makes them inline. Some targets make some of them calls into
# libatomic: gcc 12 for riscv64 makes one- and two-byte exchanges and compare-exchanges
# calls. The test program links the kinds the code uses, on their own first, then with
# libatomic.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
set(cserialport_atomics_program [[
#include <atomic>
std::atomic<bool> flag{false};
std::atomic<char> small{0};
std::atomic<int> count{0};
std::atomic<void*> pointer{nullptr};
int main()
{
    bool expected = false;
    char was = 0;
    flag.compare_exchange_strong(expected, true);
    small.compare_exchange_strong(was, 1);
    return static_cast<int>(flag.exchange(false)) + small.exchange(2) + count.fetch_add(1) +
           (pointer.exchange(&count) != nullptr ? 1 : 0);
}
]])
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("${cserialport_atomics_program}" CSERIALPORT_ATOMICS_INLINE)
if(CSERIALPORT_ATOMICS_INLINE)
  set(CSERIALPORT_ATOMIC_LIBS "")
else()
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${cserialport_atomics_program}" CSERIALPORT_ATOMICS_IN_LIBATOMIC)
  if(NOT CSERIALPORT_ATOMICS_IN_LIBATOMIC)
    message(FATAL_ERROR "cserialport: the compiler's atomics link neither on their own nor with libatomic")
  endif()
  set(CSERIALPORT_ATOMIC_LIBS atomic)
  message(STATUS "cserialport: atomics need libatomic on this target: linked")
endif()
cmake_pop_check_state()
