# SPDX-License-Identifier: MIT
# A superproject that takes the library from its build tree, without installing it:
# builds the consumer example with CSerialPort_DIR set to the build directory, and runs it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DCHILD_SETTINGS=...] [-DEMULATOR=...]
#         -P check_build_tree.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
build_cmake_consumer(${WORK_DIR}/consumer ${BUILD_DIR})
run_consumer(${WORK_DIR}/consumer/consumer)
