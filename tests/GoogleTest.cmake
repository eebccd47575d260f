# SPDX-License-Identifier: MIT
# GoogleTest for the test suite, found as any other library of the target is. A cross
# build runs its tests through CMAKE_CROSSCOMPILING_EMULATOR; without one they are left
# out, since nothing built for the target can run during or after the build here. A
# cross build without GoogleTest for its target compiles it from the sources Debian's
# googletest package ships (GTEST_SOURCE_DIR), when they are there. Where no GoogleTest
# is found the tests are left out, saying so.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "cserialport: tests left out: a cross build without CMAKE_CROSSCOMPILING_EMULATOR cannot run them")
  set(CSERIALPORT_BUILD_TESTS OFF)
  return()
endif()
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, for a cross build without GoogleTest for its target")
option(CSERIALPORT_GTEST_FROM_SOURCE "Build GoogleTest from GTEST_SOURCE_DIR, not the one found" OFF)
if(NOT CSERIALPORT_GTEST_FROM_SOURCE)
  find_package(GTest QUIET)
endif()
if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
  return()
endif()
if(NOT CSERIALPORT_GTEST_FROM_SOURCE AND TARGET GTest::GTest)
  add_library(GTest::gtest ALIAS GTest::GTest) # FindGTest of CMake before 3.20
  add_library(GTest::gtest_main ALIAS GTest::Main)
  return()
endif()
if((CSERIALPORT_GTEST_FROM_SOURCE OR CMAKE_CROSSCOMPILING) AND EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest) # GoogleTest 1.11 and later name them so themselves
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  return()
endif()
message(STATUS "cserialport: tests left out: no GoogleTest found (libgtest-dev, or GTEST_SOURCE_DIR for a cross build)")
set(CSERIALPORT_BUILD_TESTS OFF)
