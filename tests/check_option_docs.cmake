# SPDX-License-Identifier: MIT
# docs/sercat.md's table of options names every option that sercat --help lists, and no
# other:
#   cmake -DSERCAT=<sercat> -DDOCS=<docs/sercat.md> -P check_option_docs.cmake
execute_process(COMMAND ${SERCAT} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "sercat --help failed (${failed})")
endif()
# The help's option lines: "  -b, --baud N ..." and "      --rtscts ...".
string(REGEX MATCHALL "\n  (-[a-zA-Z], |    )--[a-z][a-z-]*" lines "${help}")
set(in_help)
foreach(line IN LISTS lines)
  string(REGEX MATCH "--[a-z][a-z-]*" name "${line}")
  list(APPEND in_help ${name})
endforeach()

# The table under "| option | meaning |", up to the first line that is no row; the names
# in its first column.
file(READ ${DOCS} docs)
string(FIND "${docs}" "| option | meaning |" at)
if(at LESS 0)
  message(FATAL_ERROR "${DOCS}: no table headed '| option | meaning |'")
endif()
string(SUBSTRING "${docs}" ${at} -1 docs)
string(REGEX MATCH "^(\\|[^\n]*\n)+" table "${docs}")
string(REPLACE "\\|" "/" table "${table}") # an escaped | inside a cell ("on\|off")
string(REGEX MATCHALL "\n\\|[^|]*\\|" cells "${table}")
set(in_docs)
foreach(cell IN LISTS cells)
  string(REGEX MATCHALL "--[a-z][a-z-]*" names "${cell}")
  list(APPEND in_docs ${names})
endforeach()

list(REMOVE_DUPLICATES in_help)
list(REMOVE_DUPLICATES in_docs)
set(missing ${in_help})
list(REMOVE_ITEM missing ${in_docs})
set(extra ${in_docs})
list(REMOVE_ITEM extra ${in_help})
if(missing OR extra)
  message(FATAL_ERROR "docs/sercat.md's table of options is not what sercat --help lists:\n"
    "  in --help only: ${missing}\n  in the table only: ${extra}")
endif()
list(LENGTH in_help count)
message(STATUS "docs/sercat.md names the ${count} options of sercat --help")
