# SPDX-License-Identifier: MIT
# The licence and the changelog, installed with every component into
# share/doc/<package> (the names of the Debian packages made of the components): the
# licence in Debian's machine-readable copyright format, and the Debian changelog made
# from CHANGELOG.md.
set(CSERIALPORT_RUNTIME_PACKAGE libcserialport${PROJECT_VERSION_MAJOR})
set(CSERIALPORT_DEVELOPMENT_PACKAGE libcserialport-dev)
set(CSERIALPORT_TOOLS_PACKAGE cserialport-tools)
set(CSERIALPORT_COMPONENTS CSerialPort_Runtime CSerialPort_Development)
if(CSERIALPORT_BUILD_TOOLS)
  list(APPEND CSERIALPORT_COMPONENTS CSerialPort_Tools)
endif()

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
find_program(CSERIALPORT_GZIP gzip NO_CMAKE_FIND_ROOT_PATH REQUIRED) # a program of the build machine
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${PROJECT_BINARY_DIR}/debian/changelog
          -DSOURCE=cserialport "-DMAINTAINER=${CSERIALPORT_PACKAGE_MAINTAINER}"
          -P ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMAND ${CSERIALPORT_GZIP} -9nf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMENT "Debian changelog from CHANGELOG.md" VERBATIM)
add_custom_target(cserialport_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(component IN LISTS CSERIALPORT_COMPONENTS)
  string(REGEX REPLACE "^CSerialPort_" "" kind ${component})
  string(TOUPPER ${kind} kind)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CSERIALPORT_${kind}_PACKAGE} COMPONENT ${component})
endforeach()
