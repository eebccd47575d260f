# SPDX-License-Identifier: MIT
# exported_symbols(NM CXXFILT LIBRARY PREFIX): the library's exported symbols, read the same
# way whichever nm the toolchain has (GNU's, or LLVM's, which writes a version definition
# as "NAME@@NAME" and demangles no versioned name). Sets, one item a symbol, in name order:
#   PREFIX_LINES  the kind and the versioned mangled name: "T _ZN11CSerialPort5FlushEv@@CSERIALPORT_1",
#                 T for code, D for data, A for a version. Whether a definition is weak
#                 and in which section it lies differ between compilers (GCC makes the
#                 vtable a weak object, clang a strong one in .data.rel.ro) and are no
#                 part of what a program binds to.
#   PREFIX_NAMES  what the name means, without its version: "CSerialPort::Flush()"
function(exported_symbols nm cxxfilt library prefix)
  execute_process(COMMAND ${nm} -D --defined-only ${library}
    RESULT_VARIABLE failed OUTPUT_VARIABLE listing ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${nm} failed on ${library}: ${err}")
  endif()
  string(REPLACE "\n" ";" rows "${listing}")
  set(lines "")
  set(bare "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
      continue()
    endif()
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(type MATCHES "^[TtWwi]$")
      set(type T)
    elseif(type MATCHES "^[VvDdRrBbGgSsu]$")
      set(type D)
    endif()
    if(name MATCHES "^([^@]+)@@?([^@]+)$" AND CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
      set(name ${CMAKE_MATCH_1}) # the version's own symbol
    endif()
    list(APPEND lines "${type} ${name}")
    string(REGEX REPLACE "@@?[^@]+$" "" plain "${name}")
    string(APPEND bare "${plain}\n")
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/exported-symbols.txt "${bare}")
  execute_process(COMMAND ${cxxfilt} INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/exported-symbols.txt
    RESULT_VARIABLE failed OUTPUT_VARIABLE demangled ERROR_VARIABLE err)
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/exported-symbols.txt)
  if(failed)
    message(FATAL_ERROR "${cxxfilt} failed: ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" demangled "${demangled}")
  string(REPLACE "\n" ";" names "${demangled}")
  set(${prefix}_LINES "${lines}" PARENT_SCOPE)
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()
