# SPDX-License-Identifier: MIT
# The runtime package's symbols file describes the libraries it ships: dpkg-gensymbols
# compares it with what they export and fails on any symbol or version node missing
# from it or from them (-c4). The packages come from package.debs_install_and_build_consumers.
#   cmake -DDPKG_GENSYMBOLS=... -DDPKG_DEB=... -DPACKAGES=<dir> -DWORK_DIR=... -DLIBDIR=...
#         [-DARCH=<Debian architecture>] -P check_symbols.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(NOT ARCH)
  run_step("asking dpkg for the architecture" dpkg --print-architecture)
  string(STRIP "${step_output}" ARCH)
endif()
file(GLOB deb ${PACKAGES}/libcserialport1_*_${ARCH}.deb)
if(NOT deb)
  message(FATAL_ERROR "no runtime package for ${ARCH} in ${PACKAGES}")
endif()
run_step("unpacking ${deb}" ${DPKG_DEB} -x ${deb} ${WORK_DIR}/root)
run_step("reading the control files of ${deb}" ${DPKG_DEB} -e ${deb} ${WORK_DIR}/control)
if(NOT EXISTS ${WORK_DIR}/control/symbols)
  message(FATAL_ERROR "${deb} has no symbols file")
endif()
file(GLOB libraries ${WORK_DIR}/root/usr/${LIBDIR}/lib*.so.[0-9])
set(args)
foreach(library IN LISTS libraries)
  list(APPEND args -e${library})
endforeach()
# dpkg-gensymbols reads debian/control in its directory (dpkg 1.22 fails without one):
# the source and the one package, as a source package would name them.
file(WRITE ${WORK_DIR}/debian/control "Source: cserialport\n\nPackage: libcserialport1\nArchitecture: any\n")
execute_process(COMMAND ${DPKG_GENSYMBOLS} -a${ARCH} -v1.0.0 -plibcserialport1 -P${WORK_DIR}/root ${args}
                        -I${WORK_DIR}/control/symbols -O${WORK_DIR}/symbols.out -c4
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "dpkg-gensymbols:\n${out}")
if(failed)
  message(FATAL_ERROR "the symbols file does not describe what the libraries export")
endif()
