# Debian packages, made with `cpack` in the build directory (into <build>/packages):
#   libcserialport1     the shared libraries
#   libcserialport-dev  the headers, the libcserialport.so link, the CMake package, cserialport.pc
#   cserialport-tools   sercat
# Cross builds get the target's architecture (mips, mipsel); native builds the host's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cserialport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CONTACT "${CSERIALPORT_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON) # the debug information stays in the build tree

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

set(runtime_package libcserialport${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # shlibs for the package with the libraries, and ldconfig
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=") # 1.x keeps the interface of 1.0
# The newest symbol versions the libraries need: GLIBC_2.34, GLIBCXX_3.4.29 (GCC 11), GCC_3.0.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1 (>= 3.0)")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "The shared libraries: libcserialport, whose class CSerialPort opens a tty\ndevice, receives its input on a thread of its own, and reads, writes and\ncontrols the line.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcserialport-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "The development files: the header of CSerialPort, the libcserialport.so link,\nthe CMake package CSerialPort and the pkg-config file cserialport.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cserialport-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "The tools: sercat, a terminal on a serial port built on libcserialport.")

include(CPack)
