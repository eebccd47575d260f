# SPDX-License-Identifier: MIT
# Builds the library against an outside logging library, as a device build does, in a
# staging sysroot: the stand-in, installed there on its own at /usr, plays the device's
# library. The build must not make a stand-in of its own, and sercat, linked through the
# library, must work. Installed into the same sysroot, the pc file and the CMake package
# must hold no path of the build machine, and a consumer must still build against them,
# with find_package and with pkg-config, after the sysroot was moved.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=... -DCXX=... -DMAKE=...
#         -DPKG_CONFIG=... [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] [-DSHARED_LINKER_FLAGS=...]
#         -P check_outside_logger.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(sysroot ${WORK_DIR}/sysroot)
foreach(component IN ITEMS CSerialPort_Runtime CSerialPort_Development)
  run_step("installing the stand-in into the sysroot" ${CMAKE_COMMAND} -E env DESTDIR=${sysroot}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${component} ${install_config})
endforeach()
file(GLOB ours ${sysroot}/usr/${LIBDIR}/libcserialport*)
file(REMOVE_RECURSE ${ours} ${sysroot}/usr/include/cserialport ${sysroot}/usr/${LIBDIR}/cmake
     ${sysroot}/usr/${LIBDIR}/pkgconfig ${sysroot}/usr/share)

set(build ${WORK_DIR}/build)
run_step("configuring with an outside logger"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX} -DCSERIALPORT_EXTERNAL_LOGGER=ON
  -DKEST_INCLUDE_DIR=${sysroot}/usr/include -DKEST_LIBRARY=${sysroot}/usr/${LIBDIR}/libkest.so
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=${LIBDIR}
  -DBUILD_TESTING=OFF -DCSERIALPORT_BUILD_EXAMPLES=OFF -DCSERIALPORT_BUILD_BENCH=OFF -DCSERIALPORT_PACKAGE=OFF
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}") # a sanitized build stays one
run_step("building with an outside logger" ${CMAKE_COMMAND} --build ${build} -j 4)
if(EXISTS ${build}/platform/libkest.so)
  message(FATAL_ERROR "the stand-in was built although an outside logger was given")
endif()
execute_process(COMMAND ${build}/tools/sercat/sercat --loopback INPUT_FILE ${CMAKE_CURRENT_LIST_FILE}
  RESULT_VARIABLE failed OUTPUT_VARIABLE out)
file(READ ${CMAKE_CURRENT_LIST_FILE} expected)
if(failed OR NOT out STREQUAL expected)
  message(FATAL_ERROR "sercat built against the outside logger did not echo its input")
endif()

run_step("installing into the sysroot" ${CMAKE_COMMAND} -E env DESTDIR=${sysroot} ${CMAKE_COMMAND} --install ${build})
file(GLOB_RECURSE package_files ${sysroot}/usr/${LIBDIR}/cmake/* ${sysroot}/usr/${LIBDIR}/pkgconfig/*)
foreach(file IN LISTS package_files)
  file(READ ${file} text)
  foreach(path IN ITEMS ${WORK_DIR} ${BUILD_DIR} ${SOURCE_DIR})
    string(FIND "${text}" "${path}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${file} holds the build machine's path ${path}")
    endif()
  endforeach()
endforeach()
if(NOT package_files)
  message(FATAL_ERROR "no CMake package or pc file was installed")
endif()

# The sysroot moves (another machine, another directory); consumers find everything in it
# as a cross toolchain does: inside the sysroot only.
set(moved ${WORK_DIR}/moved)
file(RENAME ${sysroot} ${moved})
set(lib_dir ${moved}/usr/${LIBDIR})
run_step("configuring a consumer in the moved sysroot"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/cmake-consumer
  -DCMAKE_FIND_ROOT_PATH=${moved} -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run_step("building a consumer in the moved sysroot" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
run_consumer(${WORK_DIR}/cmake-consumer/consumer LD_LIBRARY_PATH=${lib_dir})

build_pkg_config_consumer("building a consumer with pkg-config in the moved sysroot" ${WORK_DIR}/pkg-config-consumer
  ${moved} ${lib_dir}/pkgconfig)
run_consumer(${WORK_DIR}/pkg-config-consumer/consumer LD_LIBRARY_PATH=${lib_dir})
