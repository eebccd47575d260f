# Installs the build into a fresh prefix, checks what was installed, builds the consumer
# example against the installed CMake package, and runs it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DTOOLCHAIN=...] [-DEMULATOR=...]
#         [-DEXTERNAL_LOGGER=ON] -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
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

file(GLOB config_dir ${prefix}/lib*/cmake/CSerialPort)
build_cmake_consumer(${WORK_DIR}/consumer ${config_dir})
run_consumer(${WORK_DIR}/consumer/consumer)
