# SPDX-License-Identifier: MIT
# Debian packages, made with `cpack` in the build directory (into <build>/packages):
#   libcserialport1     the shared libraries
#   libcserialport-dev  the headers, the libcserialport.so link, the CMake package, cserialport.pc
#   cserialport-tools   sercat and its manual page
# and a -dbgsym package (.ddeb) beside each package that holds programs or libraries.
# The packages install under /usr whatever CMAKE_INSTALL_PREFIX says; their library
# directory is the build's (Debian's multiarch directory in a native build on Debian,
# lib in a device build). Their architecture is the compiler's target.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cserialport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON) # installs with the prefix /usr itself, so no RUNPATH is left
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}) # its scratch tree too, wherever cpack runs
set(CPACK_PACKAGE_CONTACT "${CSERIALPORT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE cserialport)
# cpack strips the binaries itself, moving their debug information into -dbgsym
# packages: only for a build that has it (-g).
set(CPACK_STRIP_FILES OFF)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if(build_type MATCHES "^(DEBUG|RELWITHDEBINFO)$" OR " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} " MATCHES " -g")
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY}) # the target's binutils in a cross build
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})

# The Debian architecture of what the compiler makes: a toolchain's CMAKE_SYSTEM_PROCESSOR
# may say mips for a little-endian compiler. One given by the user stands.
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -dumpmachine
    OUTPUT_VARIABLE compiler_target OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  find_program(DPKG_ARCHITECTURE_PROGRAM dpkg-architecture NO_CMAKE_FIND_ROOT_PATH)
  set(debian_arch "")
  if(compiler_target AND DPKG_ARCHITECTURE_PROGRAM)
    # A vendor in the triplet (mipsel-openwrt-linux-musl) is no part of Debian's names.
    string(REGEX REPLACE "^([^-]+)-[^-]+-(linux-.*)$" "\\1-\\2" gnu_type "${compiler_target}")
    execute_process(COMMAND ${DPKG_ARCHITECTURE_PROGRAM} -t${gnu_type} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE debian_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      set(debian_arch "")
    endif()
  endif()
  if(debian_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_arch})
  elseif(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  endif() # else cpack asks dpkg for the host's architecture
endif()

# Multi-Arch: same for the libraries when they lie in Debian's multiarch directory.
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR MATCHES "(^|/)lib/${CMAKE_LIBRARY_ARCHITECTURE}$")
  set(CPACK_CSERIALPORT_MULTIARCH_LIBDIR ON)
else()
  set(CPACK_CSERIALPORT_MULTIARCH_LIBDIR OFF)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${CSERIALPORT_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(runtime_package ${CSERIALPORT_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_CSERIALPORT_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # the shlibs file of the package with the libraries
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=") # 1.x keeps the interface of 1.0
# The files that only the packages carry, made here and by cmake/debian/fix-packages.cmake
# in a directory of their own:
#   - the symbols file of the library package, upstream's cmake/debian/libcserialport1.symbols:
#     one line for the whole version node, which came with 1.0.0 (a new node, CSERIALPORT_2,
#     needs a line of its own; package.symbols_match_the_library holds the file to the
#     built library); without the stand-in logger, its lines are left out;
#   - each package's copyright (the licence in Debian's machine-readable format) and
#     changelog (made from CHANGELOG.md when cpack runs).
set(package_files ${PROJECT_BINARY_DIR}/package-files)
set(CPACK_CSERIALPORT_SYMBOLS_FILE ${package_files}/symbols)
file(READ ${PROJECT_SOURCE_DIR}/cmake/debian/libcserialport1.symbols symbols)
string(REGEX REPLACE "^(#[^\n]*\n)+" "" symbols "${symbols}")
if(CSERIALPORT_EXTERNAL_LOGGER)
  string(REGEX REPLACE "libkest\\.so\\.1 .*$" "" symbols "${symbols}")
endif()
file(WRITE ${CPACK_CSERIALPORT_SYMBOLS_FILE} "${symbols}")

file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${licence}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" licence_text "${licence}")
string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text " ${licence_text}")
set(CPACK_CSERIALPORT_COPYRIGHT_FILE ${package_files}/copyright)
file(WRITE ${CPACK_CSERIALPORT_COPYRIGHT_FILE}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: cserialport

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
${licence_text}
")
find_program(CSERIALPORT_GZIP gzip NO_CMAKE_FIND_ROOT_PATH) # a program of the build machine
set(CPACK_CSERIALPORT_GZIP ${CSERIALPORT_GZIP})
set(CPACK_CSERIALPORT_CMAKE ${CMAKE_COMMAND})
set(CPACK_CSERIALPORT_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_CSERIALPORT_CHANGELOG_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake)
set(CPACK_CSERIALPORT_MAINTAINER "${CSERIALPORT_PACKAGE_MAINTAINER}")
set(CPACK_CSERIALPORT_PACKAGE_FILES ${package_files})
# ldconfig runs through dpkg's trigger; debian/fix-packages.cmake takes out the scripts
# that cpack adds for it, and mends the -dbgsym packages.
set(CPACK_DEBIAN_CSERIALPORT_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/fix-packages.cmake)
set(CPACK_CSERIALPORT_SOURCE_DIR ${PROJECT_SOURCE_DIR}) # where the last commit's date is read
find_program(DPKG_DEB_PROGRAM dpkg-deb NO_CMAKE_FIND_ROOT_PATH)
set(CPACK_DPKG_DEB_PROGRAM ${DPKG_DEB_PROGRAM})

if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads the dependencies off the installed libc6 packages of the target's
  # architecture. A cross toolchain's libraries belong to libc6-<arch>-cross instead, and
  # Debian 12 has no mips architecture at all, so the device's packages name them by
  # hand: the newest symbol versions the binaries need are GLIBC_2.34, GLIBCXX_3.4.29
  # (GCC 11) and GCC_3.0.
  set(target_runtime "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1 (>= 3.0)")
  set(CPACK_DEBIAN_CSERIALPORT_RUNTIME_PACKAGE_DEPENDS "${target_runtime}")
  set(tools_depends "${target_runtime}, ")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # sercat needs libcserialport1, which no installed package describes yet: dpkg-shlibdeps
  # finds the library in the build tree and leaves it to the line below.
  # (A multi-config generator builds each configuration into a directory of its own.)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/serial ${PROJECT_BINARY_DIR}/platform)
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/serial/${config}
                ${PROJECT_BINARY_DIR}/platform/${config})
  endforeach()
  set(tools_depends "")
endif()
set(CPACK_DEBIAN_CSERIALPORT_RUNTIME_DESCRIPTION "The shared libraries: libcserialport, whose class CSerialPort opens a tty\ndevice, receives its input on a thread of its own, and reads, writes and\ncontrols the line.")

set(CPACK_DEBIAN_CSERIALPORT_DEVELOPMENT_PACKAGE_NAME ${CSERIALPORT_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_CSERIALPORT_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CSERIALPORT_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CSERIALPORT_DEVELOPMENT_DESCRIPTION "The development files: the header of CSerialPort, the libcserialport.so link,\nthe CMake package CSerialPort and the pkg-config file cserialport.pc.")

set(CPACK_DEBIAN_CSERIALPORT_TOOLS_PACKAGE_NAME ${CSERIALPORT_TOOLS_PACKAGE})
set(CPACK_DEBIAN_CSERIALPORT_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CSERIALPORT_TOOLS_PACKAGE_DEPENDS "${tools_depends}${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CSERIALPORT_TOOLS_DESCRIPTION "The tools: sercat, a terminal on a serial port built on libcserialport: an\ninteractive session with escape-key commands (speed, framing, flow control,\nbreak, DTR and RTS, the modem lines), logs and time stamps; XMODEM and YMODEM\ntransfers; scripts that send, wait for the board's answer and transfer; the\nport shared over the network (telnet with RFC 2217, or raw TCP); and ports on\nother machines opened by rfc2217:// and socket:// addresses.")

# A device build's -dev package keeps its pc file in /usr/lib, which lintian would have in
# the multiarch directory: its override goes into that package alone.
if(CMAKE_CROSSCOMPILING AND NOT CPACK_CSERIALPORT_MULTIARCH_LIBDIR)
  set(CPACK_CSERIALPORT_DEVELOPMENT_OVERRIDES ${PROJECT_SOURCE_DIR}/cmake/debian/libcserialport-dev.lintian-overrides)
else()
  set(CPACK_CSERIALPORT_DEVELOPMENT_OVERRIDES "")
endif()

include(CPack)
