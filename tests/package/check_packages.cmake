# Builds the Debian packages with cpack, checks their architecture and contents,
# unpacks the runtime and development packages into a scratch root, and builds the
# consumer example against that root twice, with find_package and with pkg-config,
# and runs both. The tools package's sercat must run from the same root.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCPACK=... -DCXX=... -DMAKE=... -DPKG_CONFIG=...
#         -DDPKG_DEB=... [-DARCH=...] [-DTOOLCHAIN=...] [-DEMULATOR=...] -P check_packages.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR} ${BUILD_DIR}/packages)
run_step("cpack" ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake)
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

# expect_paths(PATHS PACKAGE HOLDS|LACKS REGEX...): each pattern matches one of the
# package's paths (HOLDS) or none of them (LACKS).
function(expect_paths paths package mode)
  foreach(pattern IN LISTS ARGN)
    set(hits ${paths})
    list(FILTER hits INCLUDE REGEX "${pattern}")
    if(mode STREQUAL "HOLDS" AND NOT hits)
      message(SEND_ERROR "${package} has nothing like ${pattern}")
    elseif(mode STREQUAL "LACKS" AND hits)
      message(SEND_ERROR "${package} should not hold ${hits}")
    endif()
  endforeach()
endfunction()

set(libdir "^\\./usr/lib[^ ]*/")
package_contents(libcserialport1 runtime)
expect_paths("${runtime}" libcserialport1 HOLDS "${libdir}libcserialport\\.so\\.1$" "${libdir}libcserialport\\.so\\.1\\.[0-9]+\\.[0-9]+$"
  "${libdir}libkest\\.so\\.1$")
expect_paths("${runtime}" libcserialport1 LACKS "/include/" "\\.so$" "/cmake/" "/pkgconfig/" "/bin/")

package_contents(libcserialport-dev development)
expect_paths("${development}" libcserialport-dev HOLDS "^\\./usr/include/cserialport/SerialPort\\.h$" "^\\./usr/include/kest/Logger\\.h$"
  "${libdir}libcserialport\\.so$" "${libdir}cmake/CSerialPort/CSerialPortConfig\\.cmake$"
  "${libdir}cmake/CSerialPort/CSerialPortConfigVersion\\.cmake$" "${libdir}cmake/CSerialPort/CSerialPortTargets\\.cmake$"
  "${libdir}pkgconfig/cserialport\\.pc$")
expect_paths("${development}" libcserialport-dev LACKS "\\.so\\.[0-9]" "/bin/" "SerialPortPrivate")

package_contents(cserialport-tools tools)
expect_paths("${tools}" cserialport-tools HOLDS "^\\./usr/bin/sercat$")
expect_paths("${tools}" cserialport-tools LACKS "/lib/" "/include/")

# The scratch root: what installing the packages would put under /.
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root})
foreach(deb IN ITEMS ${runtime_deb} ${development_deb} ${tools_deb})
  run_step("unpacking ${deb}" ${DPKG_DEB} -x ${deb} ${root})
endforeach()
file(GLOB_RECURSE config ${root}/usr/lib/*/CSerialPortConfig.cmake)
file(GLOB_RECURSE pc ${root}/usr/lib/*/cserialport.pc)
get_filename_component(config_dir ${config} DIRECTORY)
get_filename_component(pc_dir ${pc} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)

build_cmake_consumer(${WORK_DIR}/cmake-consumer ${config_dir})
run_consumer(${WORK_DIR}/cmake-consumer/consumer)

file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config-consumer)
run_step("building the consumer with pkg-config"
  ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH=
  ${MAKE} -C ${WORK_DIR}/pkg-config-consumer -f ${SOURCE_DIR}/examples/consumer/Makefile
  CXX=${CXX} PKG_CONFIG=${PKG_CONFIG} "CXXFLAGS=${CXX_FLAGS}" "LDFLAGS=${LINKER_FLAGS}")
message(STATUS "${step_output}")
run_consumer(${WORK_DIR}/pkg-config-consumer/consumer LD_LIBRARY_PATH=${lib_dir})

execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${EMULATOR} ${root}/usr/bin/sercat --version
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed OR NOT out MATCHES "^sercat [0-9]")
  message(FATAL_ERROR "sercat from the tools package does not run:\n${out}")
endif()
