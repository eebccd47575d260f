# SPDX-License-Identifier: MIT
# Every source, script and CMake file of the project names its licence in its first
# lines (after a "#!" line): "SPDX-License-Identifier: MIT".
#   cmake -DSOURCE_DIR=... -P check_spdx.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cmake ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/*.sh
  ${SOURCE_DIR}/*.py ${SOURCE_DIR}/*.in ${SOURCE_DIR}/*.map ${SOURCE_DIR}/*.config ${SOURCE_DIR}/Makefile
  ${SOURCE_DIR}/board/init ${SOURCE_DIR}/.ci/run)
list(FILTER files EXCLUDE REGEX "^(build|\\.git)/")
set(missing "")
foreach(file IN LISTS files)
  file(STRINGS ${SOURCE_DIR}/${file} head LIMIT_COUNT 2)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND missing ${file})
  endif()
endforeach()
list(LENGTH files count)
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "no SPDX-License-Identifier in the first lines of:\n  ${missing}")
endif()
message(STATUS "${count} files name their licence")
