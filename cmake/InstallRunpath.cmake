# SPDX-License-Identifier: MIT
# Where the installed files will be on the device. With CMAKE_STAGING_PREFIX the install
# writes into the staging tree but the files will run at CMAKE_INSTALL_PREFIX; otherwise
# the prefix given at install time (cmake --install --prefix) is where they run.
# CSERIALPORT_PREFIX_CODE is install-time code that sets cserialport_prefix to it.
if(CMAKE_STAGING_PREFIX)
  set(CSERIALPORT_PREFIX_CODE "set(cserialport_prefix \"${CMAKE_INSTALL_PREFIX}\")")
else()
  set(CSERIALPORT_PREFIX_CODE "set(cserialport_prefix \"\${CMAKE_INSTALL_PREFIX}\")")
endif()

# cserialport_install_path(VARIABLE DESTINATION): install-time code's expression of the
# directory that install(... DESTINATION) writes into, for a relative or an absolute one,
# before DESTDIR (which file(INSTALL) adds itself).
function(cserialport_install_path variable destination)
  if(IS_ABSOLUTE "${destination}")
    set(${variable} "${destination}" PARENT_SCOPE)
  else()
    set(${variable} "\${CMAKE_INSTALL_PREFIX}/${destination}" PARENT_SCOPE)
  endif()
endfunction()

# cserialport_install_runpath(TARGET DESTINATION COMPONENT): call after install(TARGETS).
# Installed under a prefix of its own (/opt/cserialport), TARGET finds the libraries
# through a RUNPATH relative to $ORIGIN, so it runs without LD_LIBRARY_PATH and
# libcserialport finds libkest beside it. Installed to run under / or /usr, as the Debian
# packages and a device image are, it carries none: the dynamic linker looks there anyway.
# Static libraries leave nothing to find.
function(cserialport_install_runpath target destination component)
  if(NOT CSERIALPORT_SHARED)
    return()
  endif()
  set(from "${destination}")
  set(to "${CMAKE_INSTALL_LIBDIR}")
  if(NOT IS_ABSOLUTE "${from}")
    set(from "${CMAKE_INSTALL_PREFIX}/${from}")
  endif()
  if(NOT IS_ABSOLUTE "${to}")
    set(to "${CMAKE_INSTALL_PREFIX}/${to}")
  endif()
  file(RELATIVE_PATH to_libdir "${from}" "${to}")
  if(to_libdir STREQUAL "")
    set(runpath "$ORIGIN")
  else()
    set(runpath "$ORIGIN/${to_libdir}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  cserialport_install_path(installed "${destination}")
  install(CODE "
    ${CSERIALPORT_PREFIX_CODE}
    if(cserialport_prefix MATCHES \"^/(usr/?)?$\")
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}${installed}/$<TARGET_FILE_NAME:${target}>\")
    endif()"
    COMPONENT ${component})
endfunction()
