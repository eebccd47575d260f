# Installs the build into a fresh prefix, builds the consumer example against the
# installed CMake package, and runs it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DTOOLCHAIN=...] [-DEMULATOR=...] -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/install_build.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
install_build(${BUILD_DIR} ${prefix})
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

# CSerialPort_DIR rather than a prefix path: a cross toolchain looks for packages only
# inside its sysroot.
file(GLOB config_dir ${prefix}/lib*/cmake/CSerialPort)
set(configure_args -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/consumer -DCSerialPort_DIR=${config_dir})
# A sanitized library needs a consumer built the same way.
list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(TOOLCHAIN)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${configure_args} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "configuring the consumer failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "building the consumer failed:\n${out}")
endif()
execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/consumer/consumer RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "${out}")
if(failed OR NOT out MATCHES "open: yes" OR NOT out MATCHES "\\[10\\] CSerialPort::CSerialPort open /dev/pts/[0-9]+ done")
  message(FATAL_ERROR "the consumer did not open its port through the installed library")
endif()
