# What the Windows build adds to a target: compile definitions and libraries.
# They are recorded on every system, so that the Windows compile check of the
# tests (cmake/windows_sources_check.cmake) compiles with the definitions and
# headers the Windows build uses, from this one list.
function(kiv_windows_requirements target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINITIONS;PUBLIC;PRIVATE")
  set_property(TARGET ${target} APPEND PROPERTY KIV_WINDOWS_DEFINITIONS ${arg_DEFINITIONS})
  set_property(TARGET ${target} APPEND PROPERTY KIV_WINDOWS_LIBRARIES ${arg_PUBLIC} ${arg_PRIVATE})
  if(WIN32)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  endif()
endfunction()
