# SPDX-License-Identifier: MIT
# The ABI of the built library as text: its soname, every symbol it exports (nm -D),
# and what the probe prints of the class's layout and virtual table.
#   cmake -DMODE=check|update -DNM=... -DCXXFILT=... -DOBJDUMP=... -DLIBRARY=... -DPROBE=... [-DEMULATOR=a|b|c]
#         -DBASELINE=<file> -DREPORT=<file> -P abi_report.cmake
# check: compares the report with the baseline and fails on any difference, which it
#   prints and leaves in <report>.diff.
# update: writes the report over the baseline (an interface change made on purpose).
include(${CMAKE_CURRENT_LIST_DIR}/../package/common.cmake) # run_step; splits EMULATOR
get_filename_component(target ${BASELINE} NAME_WE)

run_step("objdump" ${OBJDUMP} -p ${LIBRARY})
string(REGEX MATCH "SONAME +[^\n]+" soname "${step_output}")
string(REGEX REPLACE " +" " " soname "${soname}")

# One line a symbol: its type, its versioned mangled name and what that name means.
include(${CMAKE_CURRENT_LIST_DIR}/../symbols.cmake)
exported_symbols(${NM} ${CXXFILT} ${LIBRARY} exported)
set(symbols "")
foreach(line meaning IN ZIP_LISTS exported_LINES exported_NAMES)
  string(APPEND symbols "symbol ${line}  ${meaning}\n")
endforeach()

run_step("the layout probe" ${EMULATOR} ${PROBE})
set(report "# ABI of libcserialport for ${target}; see docs/interface.md.\n")
string(APPEND report "${soname}\n${symbols}${step_output}")
file(WRITE ${REPORT} "${report}")

if(MODE STREQUAL "update")
  file(WRITE ${BASELINE} "${report}")
  message(STATUS "wrote ${BASELINE}")
  return()
endif()
if(NOT EXISTS ${BASELINE})
  message(FATAL_ERROR "no ABI baseline for ${target} (${BASELINE}); record one with the cserialport_abi_baseline target")
endif()
file(READ ${BASELINE} expected)
if(NOT expected STREQUAL report)
  execute_process(COMMAND diff -u ${BASELINE} ${REPORT} OUTPUT_FILE ${REPORT}.diff)
  file(READ ${REPORT}.diff differences)
  message(NOTICE "the library's ABI differs from its baseline (- baseline, + this build):\n${differences}")
  message(FATAL_ERROR "ABI changed. If the change is meant, record it with the cserialport_abi_baseline target "
    "(cmake --build <build dir> --target cserialport_abi_baseline) and say so in the CHANGELOG.")
endif()
message(STATUS "the ABI matches ${BASELINE}")
