# SPDX-License-Identifier: MIT
# Run by cpack after it made the packages; mends what cpack leaves unlike a Debian package:
#   - the library package gets ldconfig through its trigger file alone: cpack also adds
#     postinst and postrm scripts calling ldconfig to a package with libraries in /usr/lib;
#   - a -dbgsym package lists absolute build paths in its md5sums and has no
#     /usr/share/doc: its sums are made again, and its documentation directory becomes a
#     link to that of the package it belongs to, as debhelper makes it.
# Each package is rebuilt with the same contents and control fields otherwise.

# rebuild(PACKAGE TREE): packs TREE (unpacked with dpkg-deb --raw-extract) into PACKAGE again.
function(rebuild package tree)
  execute_process(COMMAND ${CPACK_DPKG_DEB_PROGRAM} --root-owner-group -Zgzip --build ${tree} ${package}
    RESULT_VARIABLE failed OUTPUT_QUIET)
  file(REMOVE_RECURSE ${tree})
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not rebuild ${package}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  set(tree ${package}.tree)
  if(name MATCHES "^${CPACK_DEBIAN_CSERIALPORT_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    set(fix ldconfig)
  elseif(name MATCHES "^(.+)-dbgsym_.*\\.ddeb$")
    set(fix dbgsym)
    set(owner ${CMAKE_MATCH_1})
  else()
    continue()
  endif()
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${CPACK_DPKG_DEB_PROGRAM} --raw-extract ${package} ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()
  if(fix STREQUAL "ldconfig")
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  else()
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${owner}-dbgsym SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK ${tree}/${file})
        file(MD5 ${tree}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  endif()
  rebuild(${package} ${tree})
endforeach()
