# Run by cpack on the staged files, after they were stripped: removes the compilers' notes that
# a stripped executable still carries and nothing reads, as Debian's dh_strip does.
if(NOT CPACK_STRIP_FILES)
  return()
endif()
# The executables, and the module the capture loads.
file(GLOB_RECURSE varn_executables LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/*.so")
foreach(executable IN LISTS varn_executables)
  execute_process(
    COMMAND ${CPACK_VARN_STRIP} --remove-section=.comment --remove-section=.note ${executable}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
