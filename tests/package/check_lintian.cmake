# SPDX-License-Identifier: MIT
# Runs lintian on every package in PACKAGES (the .deb and the -dbgsym .ddeb files) and
# fails on any error or warning; the informational tags are shown too.
# SUPPRESS: tags (comma-separated) that are someone else's to mend, such as a packager's.
# FAIL_ON: the kinds of tag that fail it (lintian's --fail-on), error,warning by default.
#   cmake -DLINTIAN=... -DPACKAGES=<dir> [-DSUPPRESS=tag,...] [-DFAIL_ON=...] -P check_lintian.cmake
file(GLOB packages ${PACKAGES}/*.deb ${PACKAGES}/*.ddeb)
if(NOT packages)
  message(FATAL_ERROR "no packages in ${PACKAGES}")
endif()
set(suppress "")
if(SUPPRESS)
  set(suppress --suppress-tags ${SUPPRESS})
endif()
if(NOT FAIL_ON)
  set(FAIL_ON error,warning)
endif()
execute_process(COMMAND ${LINTIAN} --fail-on ${FAIL_ON} --info --display-info --pedantic ${suppress} ${packages}
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "lintian on ${packages}:\n${out}")
if(failed)
  message(FATAL_ERROR "lintian found tags of the kinds ${FAIL_ON} (${failed})")
endif()
