# Debian packages, made with `cpack` in the build directory (into <build>/packages):
#   libcserialport1     the shared libraries
#   libcserialport-dev  the headers, the libcserialport.so link, the CMake package, cserialport.pc
#   cserialport-tools   sercat and its manual page
# and a -dbgsym package (.ddeb) beside each package that holds programs or libraries.
# Cross builds get the target's architecture (mips, mipsel); native builds the host's.
# The packages install under /usr: configure with CMAKE_INSTALL_PREFIX=/usr (the presets
# do) so that the library directory is Debian's own (GNUInstallDirs gives the multiarch
# directory of a native build, /usr/lib to a device build).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages: configure with -DCMAKE_INSTALL_PREFIX=/usr for Debian's library directory")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cserialport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON) # installs with the prefix /usr itself, so no RUNPATH is left
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CONTACT "${CSERIALPORT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE cserialport)
set(CPACK_STRIP_FILES OFF) # cpack strips them itself, moving the debug information into -dbgsym
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY}) # the target's binutils in a cross build
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})

if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif() # else cpack asks dpkg for the host's architecture

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(CSERIALPORT_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(runtime_package libcserialport${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # the shlibs file of the package with the libraries
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=") # 1.x keeps the interface of 1.0
# ldconfig runs through dpkg's trigger; debian/fix-packages.cmake takes out the scripts
# that cpack adds for it, and mends the -dbgsym packages.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/fix-packages.cmake)
find_program(DPKG_DEB_PROGRAM dpkg-deb)
set(CPACK_DPKG_DEB_PROGRAM ${DPKG_DEB_PROGRAM})

if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads the dependencies off the installed libc6 packages of the target's
  # architecture. A cross toolchain's libraries belong to libc6-<arch>-cross instead, and
  # Debian 12 has no mips architecture at all, so the device's packages name them by
  # hand: the newest symbol versions the binaries need are GLIBC_2.34, GLIBCXX_3.4.29
  # (GCC 11) and GCC_3.0.
  set(target_runtime "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1 (>= 3.0)")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${target_runtime}")
  set(tools_depends "${target_runtime}, ")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # sercat needs libcserialport1, which no installed package describes yet: dpkg-shlibdeps
  # finds the library in the build tree and leaves it to the line below.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/serial ${PROJECT_BINARY_DIR}/platform)
  set(tools_depends "")
endif()
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "The shared libraries: libcserialport, whose class CSerialPort opens a tty\ndevice, receives its input on a thread of its own, and reads, writes and\ncontrols the line.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcserialport-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "The development files: the header of CSerialPort, the libcserialport.so link,\nthe CMake package CSerialPort and the pkg-config file cserialport.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cserialport-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${tools_depends}${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "The tools: sercat, a terminal on a serial port built on libcserialport.")

# Each package's /usr/share/doc/<package>: the licence in Debian's machine-readable
# copyright format and the Debian changelog made from CHANGELOG.md.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${licence}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" licence_text "${licence}")
string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text " ${licence_text}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: cserialport

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
${licence_text}
")
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${PROJECT_BINARY_DIR}/debian/changelog
          -DSOURCE=${CPACK_DEBIAN_PACKAGE_SOURCE} "-DMAINTAINER=${CSERIALPORT_PACKAGE_MAINTAINER}"
          -P ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMENT "Debian changelog from CHANGELOG.md" VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()

if(CMAKE_CROSSCOMPILING)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/libcserialport-dev.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME libcserialport-dev COMPONENT Development)
endif()

include(CPack)
