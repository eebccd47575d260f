# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, checks what was installed, builds the consumer
# example against the installed CMake package, and runs it; then checks that the prefix
# runs without LD_LIBRARY_PATH, and that each install component installs alone.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=... -DCXX=... [-DCHILD_SETTINGS=...]
#         [-DEMULATOR=...] [-DEXTERNAL_LOGGER=ON] [-DTOOLS=OFF] -P check_install.cmake
# TOOLS=OFF: a build without sercat (CSERIALPORT_BUILD_TOOLS=OFF), whose install has none.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
install_build(${BUILD_DIR} ${prefix})
set(components CSerialPort_Runtime CSerialPort_Development)
if(NOT DEFINED TOOLS)
  set(TOOLS ON)
endif()
if(TOOLS)
  list(APPEND components CSerialPort_Tools)
elseif(EXISTS ${prefix}/bin)
  message(FATAL_ERROR "a build without the tools installed programs: ${prefix}/bin")
endif()
# The whole install: every component's files and the licence, and no file of Debian's.
file(GLOB_RECURSE paths LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(TRANSFORM paths PREPEND "./")
if(NOT EXTERNAL_LOGGER AND NOT STATIC)
  foreach(component IN LISTS components)
    expect_component("${paths}" ${component} "^\\./" WHOLE)
  endforeach()
endif()
expect_licence("${paths}" "^\\./")
set(headers include/cserialport/SerialPort.h)
if(NOT EXTERNAL_LOGGER)
  list(APPEND headers include/kest/Logger.h) # the stand-in's; the device's own comes with its library
endif()
foreach(file IN LISTS headers)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(EXISTS ${prefix}/include/serial OR EXISTS ${prefix}/include/cserialport/SerialPortPrivate.h)
  message(FATAL_ERROR "a private header was installed")
endif()

build_cmake_consumer(${WORK_DIR}/consumer ${prefix}/${LIBDIR}/cmake/CSerialPort)
run_consumer(${WORK_DIR}/consumer/consumer)
if(EXTERNAL_LOGGER OR STATIC)
  return() # the rest is about the shared stand-in installed beside the library
endif()

# Under a prefix of its own everything runs where it lands: sercat, and a program that
# names libcserialport alone (libcserialport has to find libkest through its own RUNPATH).
if(TOOLS)
  run_installed("running the installed sercat" ${prefix}/bin/sercat --version)
endif()
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
run_step("building a program that uses the port alone"
  ${CXX} ${cxx_flags} -I${prefix}/include -o ${WORK_DIR}/port-only ${CMAKE_CURRENT_LIST_DIR}/PortOnly.cpp
  ${linker_flags} -Wl,--as-needed -L${prefix}/${LIBDIR} -Wl,-rpath,${prefix}/${LIBDIR} -lcserialport)
run_installed("running a program that uses the port alone" ${WORK_DIR}/port-only)

# Each component alone, as a distribution's build system installs them.
foreach(component IN LISTS components)
  set(component_prefix ${WORK_DIR}/${component})
  run_step("installing the component ${component}"
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component} --prefix ${component_prefix} ${install_config})
  file(GLOB_RECURSE paths LIST_DIRECTORIES false RELATIVE ${component_prefix} ${component_prefix}/*)
  list(TRANSFORM paths PREPEND "./")
  expect_component("${paths}" ${component} "^\\./" COMPONENT)
endforeach()
