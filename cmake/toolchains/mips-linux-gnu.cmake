# SPDX-License-Identifier: MIT
# 32-bit MIPS Linux, big-endian, with Debian's cross compilers (g++-mips-linux-gnu).
# Tests run under qemu-user against the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CSERIALPORT_SYSROOT /usr/mips-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/mips-common.cmake)
