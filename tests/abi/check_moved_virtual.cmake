# SPDX-License-Identifier: MIT
# The ABI check must catch a virtual operation moved in the header. Builds the library
# and the probe from a copy of the sources whose header declares Drain before Flush,
# checks that build against the report of this build (LIBRARY, PROBE), and expects the
# check to fail on the two virtual table slots and on nothing else. It needs no
# checked-in baseline, so it runs on every architecture.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DTARGET=<name> -DLIBRARY=... -DPROBE=... -DNM=... -DCXXFILT=... -DOBJDUMP=...
#         [-DCHILD_SETTINGS=<initial cache>] [-DEMULATOR=a|b|c] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] [-DCONFIG=...]
#         -P check_moved_virtual.cmake
set(emulator "${EMULATOR}") # passed on "|"-separated, before common.cmake splits EMULATOR
include(${CMAKE_CURRENT_LIST_DIR}/../package/common.cmake) # run_step
file(REMOVE_RECURSE ${WORK_DIR})
set(copy ${WORK_DIR}/src)
file(MAKE_DIRECTORY ${copy}/tests)
file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/CHANGELOG.md ${SOURCE_DIR}/cmake
          ${SOURCE_DIR}/include ${SOURCE_DIR}/serial
          ${SOURCE_DIR}/logging ${SOURCE_DIR}/platform ${SOURCE_DIR}/common DESTINATION ${copy})
file(COPY ${SOURCE_DIR}/tests/abi DESTINATION ${copy}/tests)

set(header ${copy}/include/cserialport/SerialPort.h)
file(READ ${header} text)
set(flush "    virtual void Flush();\n")
set(drain "    virtual void Drain();\n")
string(FIND "${text}" "${flush}" at_flush)
string(FIND "${text}" "${drain}" at_drain)
if(at_flush EQUAL -1 OR at_drain EQUAL -1 OR NOT at_flush LESS at_drain)
  message(FATAL_ERROR "the header no longer declares Flush and then Drain as this check expects; update the check")
endif()
string(REPLACE "${flush}" "@FLUSH@" text "${text}")
string(REPLACE "${drain}" "${flush}" text "${text}")
string(REPLACE "@FLUSH@" "${drain}" text "${text}")
file(WRITE ${header} "${text}")

set(args -S ${copy} -B ${WORK_DIR}/build -DCSERIALPORT_BUILD_TESTS=OFF -DCSERIALPORT_BUILD_TOOLS=OFF -DCSERIALPORT_BUILD_BENCH=OFF
         -DCSERIALPORT_BUILD_EXAMPLES=OFF -DCSERIALPORT_PACKAGE=OFF "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
         "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}")
if(CHILD_SETTINGS)
  list(APPEND args -C ${CHILD_SETTINGS})
endif()
if(CONFIG) # built as this build was, so that the two differ in the header alone
  list(APPEND args -DCMAKE_BUILD_TYPE=${CONFIG})
endif()
run_step("configuring the copy with Drain before Flush" ${CMAKE_COMMAND} ${args})
run_step("building the copy with Drain before Flush"
  ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target cserialport_abi_probe -j 4)

# This build's own report is what the copy is checked against.
set(unmoved ${WORK_DIR}/unmoved/${TARGET}.abi)
run_step("the report of this build" ${CMAKE_COMMAND} -DMODE=update -DNM=${NM} -DCXXFILT=${CXXFILT} -DOBJDUMP=${OBJDUMP}
  -DLIBRARY=${LIBRARY} -DPROBE=${PROBE} "-DEMULATOR=${emulator}" -DBASELINE=${unmoved} -DREPORT=${WORK_DIR}/unmoved/report.abi
  -P ${CMAKE_CURRENT_LIST_DIR}/abi_report.cmake)

file(GLOB library ${WORK_DIR}/build/serial/libcserialport.so)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DMODE=check -DNM=${NM} -DCXXFILT=${CXXFILT} -DOBJDUMP=${OBJDUMP} -DLIBRARY=${library}
          -DPROBE=${WORK_DIR}/build/tests/abi/cserialport_abi_probe "-DEMULATOR=${emulator}"
          -DBASELINE=${unmoved} -DREPORT=${WORK_DIR}/report.abi -P ${CMAKE_CURRENT_LIST_DIR}/abi_report.cmake
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "the check on the copy said:\n${out}")
if(NOT failed OR NOT EXISTS ${WORK_DIR}/report.abi.diff)
  message(FATAL_ERROR "the ABI check did not report a difference although Drain was moved before Flush")
endif()
file(READ ${WORK_DIR}/report.abi.diff out)
if(NOT out MATCHES "\n-slot 6 CSerialPort::Flush\\(\\)" OR NOT out MATCHES "\n\\+slot 6 CSerialPort::Drain\\(\\)"
   OR NOT out MATCHES "\n-slot 7 CSerialPort::Drain\\(\\)" OR NOT out MATCHES "\n\\+slot 7 CSerialPort::Flush\\(\\)")
  message(FATAL_ERROR "the ABI check failed, but not by naming the two swapped slots")
endif()
if(out MATCHES "\n[-+](symbol|member|class|enum|SONAME)")
  message(FATAL_ERROR "the ABI check named differences beyond the virtual table")
endif()
