# SPDX-License-Identifier: MIT
# The names of the install components and of the Debian packages made of them, and the
# licence, installed into the project's documentation directory (share/doc/CSerialPort)
# by every install. The Debian packages carry it as their copyright file instead, with
# their changelog: cpack adds both (cmake/debian/fix-packages.cmake), so that no install
# writes files of Debian's own.
set(CSERIALPORT_RUNTIME_PACKAGE libcserialport${PROJECT_VERSION_MAJOR})
set(CSERIALPORT_DEVELOPMENT_PACKAGE libcserialport-dev)
set(CSERIALPORT_TOOLS_PACKAGE cserialport-tools)
set(CSERIALPORT_COMPONENTS CSerialPort_Runtime CSerialPort_Development)
if(CSERIALPORT_BUILD_TOOLS)
  list(APPEND CSERIALPORT_COMPONENTS CSerialPort_Tools)
endif()
# A component of its own, which no Debian package takes.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT CSerialPort_Documentation)
