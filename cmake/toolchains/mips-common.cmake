# SPDX-License-Identifier: MIT
# Shared by the MIPS toolchain files; CSERIALPORT_SYSROOT names the cross sysroot.
set(CMAKE_FIND_ROOT_PATH ${CSERIALPORT_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR};-L;${CSERIALPORT_SYSROOT})

# A 32-bit target gets 64-bit time_t and file offsets, so that nothing breaks in 2038
# or on large files.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")

# The project's own binaries link with -z relro and -z noexecstack whatever the toolchain
# file says (see cserialport_hardening); consumers built with this file get -z relro too,
# as Debian's native compilers link by default and its cross compilers do not.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,relro")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-z,relro")
