# SPDX-License-Identifier: MIT
# Steps shared by the scripts that test the library as other projects take it: installed,
# from its build tree, from its Debian packages; the ABI scripts use run_step too. The
# scripts get these settings:
#   SOURCE_DIR      the project's sources
#   CHILD_SETTINGS  an initial cache (cmake -C) with the build's compiler, and its
#                   toolchain file or cross settings and emulator
#   EMULATOR        what runs a target program (qemu for a cross build), if anything;
#                   its arguments are separated by "|"
#   CXX_FLAGS, LINKER_FLAGS  the build's own flags: a sanitized library needs a consumer built alike
#   CXX             the build's compiler
#   STATIC          the libraries are static
#   CONFIG          the configuration under test, in a multi-config build

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
# build_pkg_config_consumer(WHAT DIR SYSROOT PC_DIR): builds examples/consumer in DIR with
# its Makefile and pkg-config, against the cserialport.pc in PC_DIR inside SYSROOT (MAKE,
# PKG_CONFIG, CXX and the build's flags); DIR/consumer is the program.
#   - make takes no path with a space in it: the Makefile runs beside a copy of the source;
#   - pkgconf (1.8) puts a sysroot with a space in its path twice in front of each
#     directory: such a root is reached through a link in the temporary directory;
#   - freedesktop's pkg-config (Debian 11's) drops /usr/include and the system's library
#     directories before it puts the sysroot in front, pkgconf keeps them: the
#     PKG_CONFIG_ALLOW_SYSTEM_* settings keep them in both.
function(build_pkg_config_consumer what dir sysroot pc_dir)
  file(COPY ${SOURCE_DIR}/examples/consumer/Makefile ${SOURCE_DIR}/examples/consumer/main.cpp DESTINATION ${dir})
  if(sysroot MATCHES " ")
    set(temporary "$ENV{TMPDIR}")
    if(NOT temporary)
      set(temporary /tmp)
    endif()
    string(MD5 key "${sysroot}")
    set(link ${temporary}/cserialport-sysroot-${key})
    file(REMOVE ${link})
    file(CREATE_LINK "${sysroot}" ${link} SYMBOLIC)
    set(sysroot ${link})
  endif()
  run_step("${what}"
    ${CMAKE_COMMAND} -E env PKG_CONFIG_SYSROOT_DIR=${sysroot} PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH=
    PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
    ${MAKE} -C ${dir} CXX=${CXX} PKG_CONFIG=${PKG_CONFIG} "CXXFLAGS=${CXX_FLAGS}" "LDFLAGS=${LINKER_FLAGS}")
  set(step_output "${step_output}" PARENT_SCOPE)
endfunction()

set(install_config "")
if(CONFIG)
  set(install_config --config ${CONFIG})
endif()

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
  run_step("installing ${build_dir} into ${prefix}" ${CMAKE_COMMAND} --install ${build_dir} --prefix ${prefix}
           ${install_config})
endfunction()

# build_cmake_consumer(WORK_DIR CONFIG_DIR): builds examples/consumer in WORK_DIR with
# find_package against the CMake package in CONFIG_DIR. CSerialPort_DIR rather than a
# prefix path: a cross toolchain looks for packages only inside its sysroot. Threads is
# kept from being found: the package of the shared libraries must not need it (the
# static ones, STATIC, do).
function(build_cmake_consumer work_dir config_dir)
  set(args -S ${SOURCE_DIR}/examples/consumer -B ${work_dir} -DCSerialPort_DIR=${config_dir}
           "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  if(NOT STATIC)
    list(APPEND args -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON)
  endif()
  if(CONFIG) # a multi-config build: the consumer takes the configuration under test
    list(APPEND args -DCMAKE_BUILD_TYPE=${CONFIG})
  endif()
  if(CHILD_SETTINGS)
    list(APPEND args -C ${CHILD_SETTINGS})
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
     OR NOT out MATCHES "built against cserialport [0-9]+\\.[0-9]+\\.[0-9]+\nopen: yes\nround trip: yes")
    message(FATAL_ERROR "${program} did not open its port and move bytes both ways through the library")
  endif()
endfunction()

# run_installed(WHAT PROGRAM ARGS...): runs an installed program without LD_LIBRARY_PATH
# (and under the emulator of a cross build); it must exit 0. Leaves its output in
# step_output.
function(run_installed what)
  run_step("${what}" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${ARGN})
  set(step_output "${step_output}" PARENT_SCOPE)
endfunction()

# expect_runpath(FILE EXPECTED): FILE's RUNPATH is EXPECTED ("" for none).
function(expect_runpath file expected)
  file(READ_ELF ${file} RUNPATH runpath RPATH rpath)
  if(NOT "${runpath}${rpath}" STREQUAL "${expected}")
    message(FATAL_ERROR "${file} has the RUNPATH \"${runpath}${rpath}\", not \"${expected}\"")
  endif()
endfunction()

# expect_hardened(FILE READELF BASIC|FULL|FULL_UNCHECKED): what FILE's ELF headers show of
# hardening. BASIC, as every build of ours links: read-only relocations (GNU_RELRO) and
# a stack that is no code (GNU_STACK RW). FULL, as Debian builds: also every symbol
# bound at load (BIND_NOW, so the relocations are all read-only: full RELRO), the stack
# protector (__stack_chk_fail) and fortified calls (__*_chk). FULL_UNCHECKED: the same
# but the fortified calls, for a binary built with _FORTIFY_SOURCE none of whose calls
# needs a check at run time (libcserialport: its reads and copies are either proven in
# bounds by the compiler or go to a caller's buffer of unknown size).
function(expect_hardened file readelf level)
  run_step("reading the headers of ${file}" ${readelf} -lW -d --dyn-syms ${file})
  set(text "${step_output}")
  if(NOT text MATCHES "\n *GNU_RELRO ")
    message(SEND_ERROR "${file}: no read-only relocations (GNU_RELRO)")
  endif()
  if(NOT text MATCHES "\n *GNU_STACK [^\n]* RW  ")
    string(REGEX MATCH "\n *GNU_STACK [^\n]*" stack "${text}")
    message(SEND_ERROR "${file}: no non-executable stack:${stack}")
  endif()
  if(level STREQUAL "BASIC")
    return()
  endif()
  if(NOT text MATCHES "\\(FLAGS\\) +[^\n]*BIND_NOW" AND NOT text MATCHES "\\(FLAGS_1\\) +[^\n]*NOW")
    message(SEND_ERROR "${file}: symbols are bound lazily (no BIND_NOW): partial RELRO only")
  endif()
  if(NOT text MATCHES "UND __stack_chk_fail")
    message(SEND_ERROR "${file}: not built with the stack protector (no __stack_chk_fail)")
  endif()
  if(level STREQUAL "FULL" AND NOT text MATCHES "UND __[a-z0-9_]+_chk[@ \n]") # __stack_chk_fail is none
    message(SEND_ERROR "${file}: no fortified call (__*_chk)")
  endif()
endfunction()

# expect_paths(PATHS PACKAGE HOLDS|LACKS REGEX...): each pattern matches one of the
# package's paths (HOLDS) or none of them (LACKS).
function(expect_paths paths package mode)
  foreach(pattern IN LISTS ARGN)
    set(hits ${paths})
    list(FILTER hits INCLUDE REGEX "${pattern}")
    if(mode STREQUAL "HOLDS" AND NOT hits)
      message(SEND_ERROR "${package} has nothing like ${pattern}")
    elseif(mode STREQUAL "LACKS" AND hits)
      message(SEND_ERROR "${package} should not hold ${hits}")
    endif()
  endforeach()
endfunction()

# expect_component(PATHS COMPONENT TOP KIND): what an install component, or the Debian
# package made of it, holds and must not hold. PATHS are "./"-relative; TOP is the regex of
# the install prefix in them ("^\\./usr/" in a package); LIBDIR is the build's library
# directory. KIND: PACKAGE, the Debian package, which also holds its copyright and
# changelog; COMPONENT, an install of the component alone, which holds no file of
# Debian's; WHOLE, an install of every component, so only what the component must hold
# (and no file of Debian's) is checked.
function(expect_component paths component top kind)
  set(lacks LACKS)
  if(kind STREQUAL "WHOLE")
    set(lacks NONE)
  endif()
  set(lib "${top}${LIBDIR}/")
  set(doc "${top}share/doc/")
  if(kind STREQUAL "PACKAGE")
    set(package_mode HOLDS)
  else()
    set(package_mode LACKS)
  endif()
  if(component STREQUAL "CSerialPort_Runtime")
    expect_paths("${paths}" ${component} HOLDS "${lib}libcserialport\\.so\\.1$"
      "${lib}libcserialport\\.so\\.1\\.[0-9]+\\.[0-9]+$" "${lib}libkest\\.so\\.1$")
    expect_paths("${paths}" ${component} ${package_mode} "${doc}libcserialport1/copyright$"
      "${doc}libcserialport1/changelog\\.gz$")
    expect_paths("${paths}" ${component} ${lacks} "/include/" "\\.so$" "/cmake/" "/pkgconfig/" "/bin/" "/man/")
  elseif(component STREQUAL "CSerialPort_Development")
    expect_paths("${paths}" ${component} HOLDS "${top}include/cserialport/SerialPort\\.h$"
      "${top}include/cserialport/Version\\.h$"
      "${top}include/kest/Logger\\.h$" "${lib}libcserialport\\.so$" "${lib}cmake/CSerialPort/CSerialPortConfig\\.cmake$"
      "${lib}cmake/CSerialPort/CSerialPortConfigVersion\\.cmake$" "${lib}cmake/CSerialPort/CSerialPortTargets\\.cmake$"
      "${lib}pkgconfig/cserialport\\.pc$")
    expect_paths("${paths}" ${component} ${package_mode} "${doc}libcserialport-dev/copyright$")
    expect_paths("${paths}" ${component} ${lacks} "\\.so\\.[0-9]" "/bin/" "SerialPortPrivate")
  elseif(component STREQUAL "CSerialPort_Tools")
    expect_paths("${paths}" ${component} HOLDS "${top}bin/sercat$" "${top}share/man/man1/sercat\\.1\\.gz$")
    expect_paths("${paths}" ${component} ${package_mode} "${doc}cserialport-tools/copyright$")
    expect_paths("${paths}" ${component} ${lacks} "/lib/" "/include/")
  endif()
  if(NOT kind STREQUAL "PACKAGE")
    expect_paths("${paths}" ${component} LACKS "/lintian/" "${doc}(libcserialport|cserialport-tools)")
  endif()
endfunction()

# expect_licence(PATHS TOP): an install of every component holds the licence, in the
# project's documentation directory.
function(expect_licence paths top)
  expect_paths("${paths}" "the install" HOLDS "${top}share/doc/CSerialPort/LICENSE$")
endfunction()
