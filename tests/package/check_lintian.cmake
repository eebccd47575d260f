# SPDX-License-Identifier: MIT
# Runs lintian on every package in PACKAGES (the .deb and the -dbgsym .ddeb files) and
# fails on any error or warning; the informational tags are shown too.
#   cmake -DLINTIAN=... -DPACKAGES=<dir> -P check_lintian.cmake
file(GLOB packages ${PACKAGES}/*.deb ${PACKAGES}/*.ddeb)
if(NOT packages)
  message(FATAL_ERROR "no packages in ${PACKAGES}")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error,warning --info --display-info --pedantic ${packages}
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "lintian on ${packages}:\n${out}")
if(failed)
  message(FATAL_ERROR "lintian found errors or warnings (${failed})")
endif()
