# SPDX-License-Identifier: MIT
# The tests of tests/<Name>Test.cpp (and tests/board/) are registered under names that
# begin with <Name>: their suites and the prefixes of their parameterised instances. With
# BUILD_DIR, every test ctest knows there is checked too, the names of parameterised
# cases included: none but that file's holds <Name>. So `ctest -R <Name>` selects exactly
# that file's tests.
#   cmake -DSOURCE_DIR=... [-DBUILD_DIR=... -DCTEST=...] -P check_test_names.cmake
file(GLOB files ${SOURCE_DIR}/tests/*Test.cpp ${SOURCE_DIR}/tests/board/*Test.cpp)
set(stems "")
set(failures "")
foreach(file IN LISTS files)
  get_filename_component(stem ${file} NAME_WE)
  string(REGEX REPLACE "Test$" "" stem ${stem})
  list(APPEND stems ${stem})
  file(READ ${file} text)
  string(REGEX MATCHALL "TEST(_F|_P)?\\([ \t\n]*[A-Za-z0-9_]+," suites "${text}")
  string(REGEX MATCHALL "INSTANTIATE_TEST_SUITE_P\\([ \t\n]*[A-Za-z0-9_]+" prefixes "${text}")
  if(NOT suites)
    string(APPEND failures "  ${file}: no tests found\n")
  endif()
  foreach(match IN LISTS suites prefixes)
    string(REGEX REPLACE "^[A-Z_]+\\([ \t\n]*|,$" "" match "${match}")
    if(NOT match MATCHES "^${stem}")
      string(APPEND failures "  ${file}: ${match} does not begin with ${stem}\n")
    endif()
    set(owner_of_${match} ${stem})
  endforeach()
endforeach()

if(BUILD_DIR)
  execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest -N failed in ${BUILD_DIR}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" tests "${listing}")
  foreach(test IN LISTS tests)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${test}")
    # Prefix/Suite.case/param or Suite.case: the suite tells the file.
    string(REGEX REPLACE "^([A-Za-z0-9_]+/)?([A-Za-z0-9_]+)\\..*" "\\2" suite "${name}")
    set(owner "${owner_of_${suite}}")
    foreach(stem IN LISTS stems)
      string(FIND "${name}" "${stem}" at)
      if(NOT at EQUAL -1 AND NOT owner STREQUAL stem)
        string(APPEND failures "  ${name} holds ${stem} but is not of ${stem}Test.cpp: ctest -R ${stem} selects it\n")
      endif()
    endforeach()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "test names that do not follow their files:\n${failures}")
endif()
list(LENGTH stems count)
message(STATUS "the tests of ${count} files are named after their files")
