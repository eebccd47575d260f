# SPDX-License-Identifier: MIT
# sercat's manual page, made by help2man from --help and --version:
#   cmake -DMODE=check|update -DHELP2MAN=... -DSERCAT=... -DSHIPPED=<sercat.1> -DOUTPUT=<file>
#         -P manual_page.cmake
# update: writes the page over SHIPPED. check: fails when SHIPPED says anything else than
# the page made now, leaving aside the month help2man dates it with.
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--name=a terminal on a serial port"
                        --output=${OUTPUT} ${SERCAT}
  RESULT_VARIABLE failed ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "help2man failed (${failed}): ${err}")
endif()
if(MODE STREQUAL "update")
  configure_file(${OUTPUT} ${SHIPPED} COPYONLY)
  message(STATUS "wrote ${SHIPPED}")
  return()
endif()

# The page without the date in its title line: .TH SERCAT "1" "<month year>" ...
function(undated file variable)
  file(READ ${file} text)
  string(REGEX REPLACE "(\n\\.TH [^ ]+ \"[^\"]*\") \"[^\"]*\"" "\\1 \"DATE\"" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
undated(${SHIPPED} shipped)
undated(${OUTPUT} made)
if(NOT shipped STREQUAL made)
  execute_process(COMMAND diff -u ${SHIPPED} ${OUTPUT} OUTPUT_VARIABLE differences)
  message(FATAL_ERROR "tools/sercat/sercat.1 is not what --help says now (- shipped, + made):\n${differences}\n"
    "Write it anew with: cmake --build <build dir> --target cserialport_sercat_manual_page")
endif()
message(STATUS "the shipped manual page matches sercat --help")
