# SPDX-License-Identifier: MIT
# Run by cpack after it made the packages; mends what cpack leaves unlike a Debian package:
#   - Multi-Arch fields, which cpack cannot write: same for the libraries and their
#     development files, foreign for the tools;
#   - the library package gets ldconfig through its trigger file alone: cpack also adds
#     postinst and postrm scripts calling ldconfig to a package with libraries in /usr/lib;
#     and a symbols file beside the shlibs file;
#   - each package gets its copyright file and changelog in /usr/share/doc/<package>
#     (which no install writes), and a device build's -dev package its lintian override;
#   - a -dbgsym package lists absolute build paths in its md5sums and has no
#     /usr/share/doc: its documentation directory becomes a link to that of the package it
#     belongs to, as debhelper makes it;
#   - so every package's md5sums and Installed-Size are made again;
#   - the modes of its files and directories do not depend on the builder's umask.
# Each package is rebuilt with the same contents and control fields otherwise, and dated
# reproducibly.

# rebuild(PACKAGE TREE): packs TREE (unpacked with dpkg-deb --raw-extract) into PACKAGE again,
# with the modes Debian expects whatever the umask it was unpacked and made under:
# directories and programs 0755, every other file 0644.
function(rebuild package tree)
  execute_process(COMMAND chmod -R u=rwX,go=rX ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "chmod could not set the modes in ${tree}")
  endif()
  execute_process(COMMAND ${CPACK_DPKG_DEB_PROGRAM} --root-owner-group -Zgzip --build ${tree} ${package}
    RESULT_VARIABLE failed OUTPUT_QUIET)
  file(REMOVE_RECURSE ${tree})
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not rebuild ${package}")
  endif()
endfunction()

# multiarch(TREE VALUE): the package's Multi-Arch field, after its Architecture.
function(multiarch tree value)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "(^|\n)(Architecture: [^\n]+\n)" "\\1\\2Multi-Arch: ${value}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
endfunction()

# add_file(TREE SOURCE DESTINATION): SOURCE as TREE's DESTINATION, a file that all may read.
function(add_file tree source destination)
  get_filename_component(directory ${destination} DIRECTORY)
  get_filename_component(name ${destination} NAME)
  set(stage ${CPACK_CSERIALPORT_PACKAGE_FILES}/stage)
  file(REMOVE_RECURSE ${stage})
  configure_file(${source} ${stage}/${name} COPYONLY)
  file(COPY ${stage}/${name} DESTINATION ${tree}/${directory}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(REMOVE_RECURSE ${stage})
endfunction()

# refresh_sums(TREE): the md5sums and the Installed-Size (in KiB) of what TREE holds.
function(refresh_sums tree)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  set(size 0)
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${tree}/${file})
      file(MD5 ${tree}/${file} sum)
      string(APPEND sums "${sum}  ${file}\n")
      file(SIZE ${tree}/${file} bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+" "\\1Installed-Size: ${size}" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
endfunction()

# The changelog of every package, made from CHANGELOG.md.
set(changelog ${CPACK_CSERIALPORT_PACKAGE_FILES}/changelog)
execute_process(COMMAND ${CPACK_CSERIALPORT_CMAKE} -DINPUT=${CPACK_CSERIALPORT_CHANGELOG} -DOUTPUT=${changelog}
                        -DSOURCE=cserialport "-DMAINTAINER=${CPACK_CSERIALPORT_MAINTAINER}"
                        -P ${CPACK_CSERIALPORT_CHANGELOG_SCRIPT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the Debian changelog could not be made from ${CPACK_CSERIALPORT_CHANGELOG}")
endif()
if(NOT CPACK_CSERIALPORT_GZIP)
  message(FATAL_ERROR "gzip was not found: the packages' changelogs cannot be compressed")
endif()
execute_process(COMMAND ${CPACK_CSERIALPORT_GZIP} -9nf ${changelog} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${changelog}")
endif()

# Every package is packed again by dpkg-deb, which dates the archive and clamps the
# files' times to SOURCE_DATE_EPOCH: without one given, the last commit's date, so that
# one commit gives the same packages whenever and wherever it is built.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${CPACK_CSERIALPORT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    endif()
  endif()
endif()

set(runtime ${CPACK_DEBIAN_CSERIALPORT_RUNTIME_PACKAGE_NAME})
set(development ${CPACK_DEBIAN_CSERIALPORT_DEVELOPMENT_PACKAGE_NAME})
set(tools ${CPACK_DEBIAN_CSERIALPORT_TOOLS_PACKAGE_NAME})
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^([^_]+)_")
    continue()
  endif()
  set(package_name ${CMAKE_MATCH_1})
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${CPACK_DPKG_DEB_PROGRAM} --raw-extract ${package} ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()
  # Installable beside the same package of another architecture, or, for the tools,
  # good for a program of any architecture.
  # The libraries only where they lie in the multiarch directory: a device build's
  # /usr/lib is one architecture's.
  if(CPACK_CSERIALPORT_MULTIARCH_LIBDIR AND (package_name STREQUAL runtime OR package_name STREQUAL development
                                             OR package_name STREQUAL "${runtime}-dbgsym"))
    multiarch(${tree} same)
  elseif(package_name STREQUAL tools)
    multiarch(${tree} foreign)
  endif()
  if(NOT name MATCHES "-dbgsym_.*\\.ddeb$")
    add_file(${tree} ${CPACK_CSERIALPORT_COPYRIGHT_FILE} usr/share/doc/${package_name}/copyright)
    add_file(${tree} ${changelog}.gz usr/share/doc/${package_name}/changelog.gz)
  endif()
  if(package_name STREQUAL runtime)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    add_file(${tree} ${CPACK_CSERIALPORT_SYMBOLS_FILE} DEBIAN/symbols)
  elseif(package_name STREQUAL development AND CPACK_CSERIALPORT_DEVELOPMENT_OVERRIDES)
    add_file(${tree} ${CPACK_CSERIALPORT_DEVELOPMENT_OVERRIDES} usr/share/lintian/overrides/${development})
  elseif(name MATCHES "-dbgsym_.*\\.ddeb$")
    string(REGEX REPLACE "-dbgsym$" "" owner ${package_name})
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${owner}-dbgsym SYMBOLIC)
  endif()
  refresh_sums(${tree})
  # Directories made here follow the umask, which may let the group write.
  execute_process(COMMAND chmod -R go-w ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "chmod could not set the permissions in ${tree}")
  endif()
  rebuild(${package} ${tree})
endforeach()
