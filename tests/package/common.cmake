# Steps shared by the scripts that test the library as other projects take it: installed,
# from its build tree, from its Debian packages; the ABI scripts use run_step too. The
# scripts get these settings:
#   SOURCE_DIR      the project's sources
#   TOOLCHAIN       the toolchain file of a cross build, if any
#   EMULATOR        what runs a target program (qemu for a cross build), if anything;
#                   its arguments are separated by "|"
#   CXX_FLAGS, LINKER_FLAGS  the build's own flags: a sanitized library needs a consumer built alike

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

# run_step(WHAT COMMAND...): runs the command, or stops the check saying what failed.
# Leaves the command's standard output in step_output.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${what} failed (${failed}):\n${out}${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# install_build(BUILD_DIR PREFIX): installs a build tree into a fresh prefix.
function(install_build build_dir prefix)
  run_step("installing ${build_dir} into ${prefix}" ${CMAKE_COMMAND} --install ${build_dir} --prefix ${prefix})
endfunction()

# build_cmake_consumer(WORK_DIR CONFIG_DIR): builds examples/consumer in WORK_DIR with
# find_package against the CMake package in CONFIG_DIR. CSerialPort_DIR rather than a
# prefix path: a cross toolchain looks for packages only inside its sysroot.
function(build_cmake_consumer work_dir config_dir)
  set(args -S ${SOURCE_DIR}/examples/consumer -B ${work_dir} -DCSerialPort_DIR=${config_dir}
           "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  if(TOOLCHAIN)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  endif()
  run_step("configuring the consumer" ${CMAKE_COMMAND} ${args})
  run_step("building the consumer" ${CMAKE_COMMAND} --build ${work_dir})
endfunction()

# run_consumer(PROGRAM [NAME=VALUE...]): runs a consumer build with the environment given
# and checks that it opened its pty through the library and moved bytes both ways.
function(run_consumer program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${EMULATOR} ${program}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message(STATUS "${program}:\n${out}")
  if(failed OR NOT out MATCHES "\\[10\\] CSerialPort::CSerialPort open /dev/pts/[0-9]+ done"
     OR NOT out MATCHES "open: yes\nround trip: yes")
    message(FATAL_ERROR "${program} did not open its port and move bytes both ways through the library")
  endif()
endfunction()
