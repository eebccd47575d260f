# install_build(BUILD_DIR PREFIX): installs a build tree into a fresh prefix, or stops the
# check. Shared by the scripts that test the installed package.
function(install_build build_dir prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${build_dir} --prefix ${prefix} RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "installing ${build_dir} into ${prefix} failed")
  endif()
endfunction()
