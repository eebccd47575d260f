# cserialport_install_runpath(TARGET DESTINATION COMPONENT): call after install(TARGETS).
# Installed under a prefix of its own (/opt/cserialport, a staging tree), TARGET finds the
# libraries through a RUNPATH relative to $ORIGIN, so it runs without LD_LIBRARY_PATH and
# libcserialport finds libkest beside it. Installed under / or /usr, as the Debian
# packages and a DESTDIR staging for a device image are, it carries none: the dynamic
# linker looks there anyway. The prefix is the one given at install time.
function(cserialport_install_runpath target destination component)
  file(RELATIVE_PATH to_libdir /${destination} /${CMAKE_INSTALL_LIBDIR})
  if(to_libdir STREQUAL "")
    set(runpath "$ORIGIN")
  else()
    set(runpath "$ORIGIN/${to_libdir}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr/?)?$\")
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    endif()"
    COMPONENT ${component})
endfunction()
