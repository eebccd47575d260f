# SPDX-License-Identifier: MIT
# The directories an install makes are 0755 whatever the builder's umask. CMake makes
# them with mkdir, which the umask cuts: under umask 077 an install, a DESTDIR staging
# tree and cpack's packages would hold 0700 directories that, once installed, only root
# can enter. Files get their modes from the install rules, and install(DIRECTORY) sets
# its own; the other directories get theirs here:
#   cserialport_install_modes_begin(DIRECTORY...)  before the first install rule: notes
#       which of the destinations and their parents do not exist yet
#   cserialport_install_modes_end()                after the last: makes those that the
#       install made 0755
# Only directories that this install made are touched; one that existed keeps its mode.
# Each runs with every component, as cpack installs one component at a time.
set(CSERIALPORT_INSTALL_COMPONENTS CSerialPort_Runtime CSerialPort_Development CSerialPort_Tools
    CSerialPort_Documentation)

function(cserialport_install_modes_begin)
  set(paths "")
  foreach(destination IN LISTS ARGN)
    cserialport_install_path(path "${destination}")
    string(APPEND paths " \"${path}\"")
  endforeach()
  foreach(component IN LISTS CSERIALPORT_INSTALL_COMPONENTS)
    install(CODE "
      if(NOT DEFINED cserialport_new_directories)
        set(cserialport_new_directories \"\")
        foreach(directory IN ITEMS ${paths})
          set(directory \"\$ENV{DESTDIR}\${directory}\")
          while(NOT EXISTS \"\${directory}\" AND NOT directory STREQUAL \"/\" AND NOT directory STREQUAL \"\")
            list(APPEND cserialport_new_directories \"\${directory}\")
            get_filename_component(directory \"\${directory}\" DIRECTORY)
          endwhile()
        endforeach()
        list(REMOVE_DUPLICATES cserialport_new_directories)
      endif()"
      COMPONENT ${component})
  endforeach()
endfunction()

function(cserialport_install_modes_end)
  foreach(component IN LISTS CSERIALPORT_INSTALL_COMPONENTS)
    install(CODE "
      set(made \"\")
      foreach(directory IN LISTS cserialport_new_directories)
        if(IS_DIRECTORY \"\${directory}\")
          list(APPEND made \"\${directory}\")
        endif()
      endforeach()
      if(made)
        execute_process(COMMAND chmod 0755 \${made} RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"chmod 0755 failed on the directories the install made: \${made}\")
        endif()
      endif()"
      COMPONENT ${component})
  endforeach()
endfunction()
