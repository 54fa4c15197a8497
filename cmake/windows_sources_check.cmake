# The Windows compile check (tests/windows/windows_sources_compile.py): every
# C++ file the Windows build compiles into the program and its modules is
# compiled for Windows with MinGW-w64, syntax only. This writes, for each
# target of ours the program and its modules are made of, its sources, its
# definitions and include folders as the project gives them, and what the
# Windows build adds (cmake/windows_requirements.cmake), into
# windows_sources/<target>.txt.
set(KIV_WINDOWS_CHECK_DIR ${PROJECT_BINARY_DIR}/windows_sources)

set(kiv_check_pending kiv kiv_network kiv_keychain kiv_yaml)
set(kiv_check_targets)
while(kiv_check_pending)
  list(POP_FRONT kiv_check_pending target)
  if(target IN_LIST kiv_check_targets)
    continue()
  endif()
  list(APPEND kiv_check_targets ${target})
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      get_target_property(type ${link} TYPE)
      if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND kiv_check_pending ${link})
      endif()
    endif()
  endforeach()
endwhile()

# The libraries the Windows build adds reach the targets that link them (the
# headers of a private one are offered to all: more than needed, never less);
# its definitions are the target's own.
set(kiv_windows_libraries)
foreach(target IN LISTS kiv_check_targets)
  get_target_property(libs ${target} KIV_WINDOWS_LIBRARIES)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      list(APPEND kiv_windows_libraries ${lib})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES kiv_windows_libraries)

foreach(target IN LISTS kiv_check_targets)
  get_target_property(kiv_windows_definitions ${target} KIV_WINDOWS_DEFINITIONS)
  if(NOT kiv_windows_definitions)
    set(kiv_windows_definitions)
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  set(content "[target]\n${target}\n[autogen]\n${binary_dir}/${target}_autogen\n[sources]\n")
  foreach(src IN LISTS sources)
    if(src MATCHES "\\.cpp$")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE abs)
      get_source_file_property(src_defs ${abs} DIRECTORY ${source_dir} COMPILE_DEFINITIONS)
      if(NOT src_defs)
        set(src_defs "")
      endif()
      string(APPEND content "${abs}\t$<JOIN:${src_defs},\t>\n")
    endif()
  endforeach()
  string(APPEND content "[definitions]\n$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,\n>\n")
  foreach(def IN LISTS kiv_windows_definitions)
    string(APPEND content "${def}\n")
  endforeach()
  foreach(lib IN LISTS kiv_windows_libraries)
    string(APPEND content "$<JOIN:$<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>,\n>\n")
  endforeach()
  string(APPEND content "[includes]\n$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
  foreach(lib IN LISTS kiv_windows_libraries)
    string(APPEND content "$<JOIN:$<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>,\n>\n")
  endforeach()
  string(APPEND content "[options]\n$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>,\n>\n")
  file(GENERATE OUTPUT ${KIV_WINDOWS_CHECK_DIR}/${target}.txt CONTENT "${content}")
endforeach()

find_program(KIV_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_package(Python3 COMPONENTS Interpreter)
add_test(NAME windows_sources_compile
         COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/windows/windows_sources_compile.py
                 --compiler "${KIV_MINGW_CXX}" --std ${CMAKE_CXX_STANDARD} ${KIV_WINDOWS_CHECK_DIR})
# It compiles on half the processors; a busy machine needs more than the
# usual time.
cmake_host_system_information(RESULT kiv_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR kiv_check_jobs "${kiv_cores} / 2")
if(kiv_check_jobs LESS 2)
  set(kiv_check_jobs 2)
endif()
set_tests_properties(windows_sources_compile PROPERTIES TIMEOUT 1200 PROCESSORS ${kiv_check_jobs})
