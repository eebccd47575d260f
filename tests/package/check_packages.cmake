# SPDX-License-Identifier: MIT
# Builds the Debian packages with cpack, checks their architecture and contents,
# unpacks the runtime and development packages into a scratch root, and builds the
# consumer example against that root twice, with find_package and with pkg-config,
# and runs both. The tools package's sercat must run from the same root.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=... -DCPACK=... -DCXX=... -DMAKE=...
#         -DPKG_CONFIG=... -DDPKG_DEB=... [-DARCH=...] [-DCHILD_SETTINGS=...] [-DEMULATOR=...] -P check_packages.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR} ${BUILD_DIR}/packages)
set(config "")
if(CONFIG)
  set(config -C ${CONFIG})
endif()
run_step("cpack" ${CPACK} -G DEB ${config} --config ${BUILD_DIR}/CPackConfig.cmake)
if(NOT ARCH)
  run_step("asking dpkg for the architecture" dpkg --print-architecture)
  string(STRIP "${step_output}" ARCH)
endif()

# package_contents(PACKAGE VARIABLE): the paths in the package, one list item each;
# checks the package's file name and its Architecture field on the way.
function(package_contents package variable)
  file(GLOB deb ${BUILD_DIR}/packages/${package}_*_${ARCH}.deb)
  if(NOT deb)
    message(FATAL_ERROR "no ${package} package for ${ARCH} in ${BUILD_DIR}/packages")
  endif()
  run_step("reading ${deb}" ${DPKG_DEB} --field ${deb} Architecture)
  string(STRIP "${step_output}" field)
  if(NOT field STREQUAL ARCH)
    message(FATAL_ERROR "${deb} is for ${field}, not ${ARCH}")
  endif()
  run_step("listing ${deb}" ${DPKG_DEB} --contents ${deb})
  message(STATUS "dpkg-deb --contents ${deb}\n${step_output}")
  string(REGEX MATCHALL "\\./[^ \n]*" paths "${step_output}")
  set(${variable} "${paths}" PARENT_SCOPE)
  set(${variable}_deb ${deb} PARENT_SCOPE)
endfunction()

# expect_multiarch(PACKAGE_FILE VALUE): the package's Multi-Arch field.
function(expect_multiarch deb expected)
  run_step("reading ${deb}" ${DPKG_DEB} --field ${deb} Multi-Arch)
  string(STRIP "${step_output}" field)
  if(NOT field STREQUAL expected)
    message(SEND_ERROR "${deb} says Multi-Arch \"${field}\", not \"${expected}\"")
  endif()
endfunction()

package_contents(libcserialport1 runtime)
expect_component("${runtime}" CSerialPort_Runtime "^\\./usr/" PACKAGE)
package_contents(libcserialport-dev development)
expect_component("${development}" CSerialPort_Development "^\\./usr/" PACKAGE)
package_contents(cserialport-tools tools)
expect_component("${tools}" CSerialPort_Tools "^\\./usr/" PACKAGE)
if(LIBDIR MATCHES "^lib/.")
  expect_multiarch(${runtime_deb} same)
  expect_multiarch(${development_deb} same)
else() # a device's /usr/lib holds one architecture: no field, which dpkg reads as "no"
  expect_multiarch(${runtime_deb} no)
  expect_multiarch(${development_deb} no)
endif()
expect_multiarch(${tools_deb} foreign)
# Debug packages, from a build with debug information (-g) only.
foreach(package IN ITEMS libcserialport1 cserialport-tools)
  file(GLOB dbgsym ${BUILD_DIR}/packages/${package}-dbgsym_*_${ARCH}.ddeb)
  if(DEBUG_INFO AND NOT dbgsym)
    message(SEND_ERROR "no ${package}-dbgsym package")
  elseif(NOT DEBUG_INFO AND dbgsym)
    message(SEND_ERROR "${dbgsym} made by a build without debug information")
  endif()
endforeach()

# The scratch root: what installing the packages would put under /.
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root})
foreach(deb IN ITEMS ${runtime_deb} ${development_deb} ${tools_deb})
  run_step("unpacking ${deb}" ${DPKG_DEB} -x ${deb} ${root})
endforeach()
set(lib_dir ${root}/usr/${LIBDIR})
set(pc_dir ${lib_dir}/pkgconfig)
foreach(binary IN ITEMS ${lib_dir}/libcserialport.so.1 ${lib_dir}/libkest.so.1 ${root}/usr/bin/sercat)
  expect_runpath(${binary} "") # the dynamic linker looks in /usr anyway
  if(NOT HARDENED)
    expect_hardened(${binary} ${READELF} BASIC)
  elseif(binary MATCHES "libcserialport")
    expect_hardened(${binary} ${READELF} FULL_UNCHECKED)
  else()
    expect_hardened(${binary} ${READELF} FULL) # built with the flags Debian builds with
  endif()
endforeach()

build_cmake_consumer(${WORK_DIR}/cmake-consumer ${lib_dir}/cmake/CSerialPort)
run_consumer(${WORK_DIR}/cmake-consumer/consumer)

# pkg-config knows /usr/include and /usr/${LIBDIR} as the system's and adds nothing;
# in a sysroot it gives that sysroot's directories.
run_step("asking pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH=
  ${PKG_CONFIG} --cflags --libs cserialport)
string(STRIP "${step_output}" flags)
if(NOT flags STREQUAL "-lcserialport -lkest")
  message(SEND_ERROR "pkg-config gives \"${flags}\" for a /usr install, not \"-lcserialport -lkest\"")
endif()
build_pkg_config_consumer("building the consumer with pkg-config" ${WORK_DIR}/pkg-config-consumer ${root} ${pc_dir})
message(STATUS "${step_output}")
run_consumer(${WORK_DIR}/pkg-config-consumer/consumer LD_LIBRARY_PATH=${lib_dir})

execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${EMULATOR} ${root}/usr/bin/sercat --version
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed OR NOT out MATCHES "^sercat [0-9]")
  message(FATAL_ERROR "sercat from the tools package does not run:\n${out}")
endif()
