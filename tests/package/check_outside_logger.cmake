# Builds the library against an outside logging library, as a device build does: the
# stand-in, installed on its own into a prefix, plays the device's library. The build
# must not make a stand-in of its own, and sercat, linked through the library, must work.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=... [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...]
#         [-DSHARED_LINKER_FLAGS=...] -P check_outside_logger.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/device)
install_build(${BUILD_DIR} ${prefix})
file(REMOVE_RECURSE ${prefix}/include/cserialport ${prefix}/${LIBDIR}/cmake)
set(kest_library ${prefix}/${LIBDIR}/libkest.so)
run_step("configuring with an outside logger"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCSERIALPORT_EXTERNAL_LOGGER=ON
  -DKEST_INCLUDE_DIR=${prefix}/include -DKEST_LIBRARY=${kest_library}
  -DCSERIALPORT_BUILD_TESTS=OFF -DCSERIALPORT_BUILD_EXAMPLES=OFF
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}") # a sanitized build stays one
run_step("building with an outside logger" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target cserialport_sercat -j 4)
if(EXISTS ${WORK_DIR}/build/platform/libkest.so)
  message(FATAL_ERROR "the stand-in was built although an outside logger was given")
endif()
execute_process(COMMAND ${WORK_DIR}/build/tools/sercat/sercat --loopback INPUT_FILE ${CMAKE_CURRENT_LIST_FILE}
  RESULT_VARIABLE failed OUTPUT_VARIABLE out)
file(READ ${CMAKE_CURRENT_LIST_FILE} expected)
if(failed OR NOT out STREQUAL expected)
  message(FATAL_ERROR "sercat built against the outside logger did not echo its input")
endif()
