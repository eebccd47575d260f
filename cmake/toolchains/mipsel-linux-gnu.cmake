# SPDX-License-Identifier: MIT
# 32-bit MIPS Linux, little-endian, with Debian's cross compilers (g++-mipsel-linux-gnu).
# Tests run under qemu-user against the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CSERIALPORT_SYSROOT /usr/mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/mips-common.cmake)
