# The resources of a Windows executable or module: its icon, and the version information
# Explorer's Details tab shows, all from the project's name and version.
#
#   varn_windows_resources(TARGET DESCRIPTION)
#
# DESCRIPTION is the file description, e.g. "Varn Trigger-Scope capture". Nothing off Windows.
set(VARN_WINDOWS_RESOURCES_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/windows-resources.rc.in)
set(VARN_COPYRIGHT "Copyright (C) 2026 Varn Trigger-Scope developers")

function(varn_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(VARN_RC_DESCRIPTION "${description}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VARN_RC_FILE_TYPE VFT_APP)
    set(VARN_RC_FILE_NAME "${target}${CMAKE_EXECUTABLE_SUFFIX}")
  else()
    set(VARN_RC_FILE_TYPE VFT_DLL)
    set(VARN_RC_FILE_NAME "${target}${CMAKE_SHARED_MODULE_SUFFIX}")
  endif()
  set(VARN_RC_INTERNAL_NAME "${target}")
  set(VARN_RC_ICON "${PROJECT_SOURCE_DIR}/packaging/icons/varn-scope.ico")
  # Windows wants four numbers in the binary fields.
  set(VARN_RC_VERSION_NUMBERS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${VARN_WINDOWS_RESOURCES_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
