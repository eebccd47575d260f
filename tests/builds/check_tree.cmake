# SPDX-License-Identifier: MIT
# Checks what an install of a build without tests put under ROOT (a DESTDIR):
#   - each component's files (the expectations of the package checks), at PREFIX, and
#     the licence, but no file of Debian's;
#   - no RUNPATH in the library, the logger or sercat, which run from /usr on a device;
#   - hardening in each of them: read-only relocations and a stack that is no code;
#   - no path of the build machine (any of FORBIDDEN, "|"-separated) in any text file;
#   - cserialport.pc naming the device's prefix.
#   cmake -DROOT=... -DPREFIX=/usr -DLIBDIR=<relative to PREFIX> -DREADELF=... -DFORBIDDEN=a|b
#         -P check_tree.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../package/common.cmake) # expect_component
string(REGEX REPLACE "^/" "" top "${PREFIX}")
file(GLOB_RECURSE paths LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
list(TRANSFORM paths PREPEND "./")
foreach(component IN ITEMS CSerialPort_Runtime CSerialPort_Development CSerialPort_Tools)
  expect_component("${paths}" ${component} "^\\./${top}/" WHOLE)
endforeach()
expect_licence("${paths}" "^\\./${top}/")

set(lib ${ROOT}${PREFIX}/${LIBDIR})
foreach(binary IN ITEMS ${lib}/libcserialport.so.1 ${lib}/libkest.so.1 ${ROOT}${PREFIX}/bin/sercat)
  expect_runpath(${binary} "")
  expect_hardened(${binary} ${READELF} BASIC)
endforeach()

string(REPLACE "|" ";" FORBIDDEN "${FORBIDDEN}")
foreach(path IN LISTS paths)
  file(READ ${ROOT}/${path} head LIMIT 4 HEX)
  if(head STREQUAL "7f454c46" OR path MATCHES "\\.gz$")
    continue() # ELF files hold their build's debug paths until they are stripped
  endif()
  file(READ ${ROOT}/${path} text)
  foreach(forbidden IN LISTS FORBIDDEN)
    string(FIND "${text}" "${forbidden}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${path} holds the build machine's path ${forbidden}")
    endif()
  endforeach()
endforeach()

file(STRINGS ${lib}/pkgconfig/cserialport.pc prefix_line REGEX "^prefix=")
if(NOT prefix_line STREQUAL "prefix=${PREFIX}")
  message(SEND_ERROR "cserialport.pc says ${prefix_line}, not prefix=${PREFIX}")
endif()
message(STATUS "the install under ${ROOT} is complete, hardened and holds no build path")
