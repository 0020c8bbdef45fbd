# Small helpers shared by every folder of the tree.

# kvo_add_components(<folder>...): adds each named folder. A folder that is missing (or
# has lost its CMakeLists.txt) fails the configure instead of leaving a program without it.
macro(kvo_add_components)
  foreach(_kvo_component ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_kvo_component}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${_kvo_component}: component missing "
                          "(no CMakeLists.txt); every component is built")
    endif()
    add_subdirectory(${_kvo_component})
  endforeach()
endmacro()

# Adds every direct sub-folder of `dir`, in name order: for collections that grow topic
# by topic (test areas, benchmarks, fuzz areas). A sub-folder without a CMakeLists.txt
# fails the configure rather than being skipped.
macro(kvo_add_subdirs dir)
  file(GLOB _kvo_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT _kvo_children)
  foreach(_kvo_child ${_kvo_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${_kvo_child})
      kvo_add_components(${dir}/${_kvo_child})
    endif()
  endforeach()
endmacro()

# kvo_library(<target> [SHARED] [FOLDERS sub...]) builds a library from every
# .cpp/.c/.h/.qrc in the current folder, or in the named sub-folders (a library laid out
# by concern), so adding a file needs no CMake edit.
function(kvo_library target)
  cmake_parse_arguments(L "SHARED" "" "FOLDERS" ${ARGN})
  set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_FOLDERS)
    list(TRANSFORM L_FOLDERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _dirs)
  endif()
  set(_src "")
  foreach(_dir ${_dirs})
    if(NOT IS_DIRECTORY ${_dir})
      message(FATAL_ERROR "${target}: no folder ${_dir}")
    endif()
    file(GLOB _found CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.c ${_dir}/*.h ${_dir}/*.qrc)
    list(APPEND _src ${_found})
  endforeach()
  set(_code ${_src})
  list(FILTER _code INCLUDE REGEX "\\.(cpp|c)$")
  if(NOT _code)
    message(FATAL_ERROR "${target}: no source files in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(L_SHARED)
    add_library(${target} SHARED ${_src})
  else()
    add_library(${target} STATIC ${_src})
  endif()
  # The program's libraries share one include root, app/, so every include names its
  # folder ("core/Deployment.h") and a wrong-way dependency shows in the source. Other
  # libraries (widgets, the SDK stand-ins) are include roots of their own.
  get_filename_component(_parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(_parent STREQUAL "${CMAKE_SOURCE_DIR}/app")
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/app ${CMAKE_BINARY_DIR}/app)
  else()
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # moc must run again when the globbed file list changes (a new Q_OBJECT header);
  # the generator tracks only the headers it has already seen, so drop its stamp.
  string(REPLACE ";" "\n" _list "${_src}")
  set(_list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  set(_old "")
  if(EXISTS ${_list_file})
    file(READ ${_list_file} _old)
  endif()
  if(NOT _old STREQUAL "${_list}\n")
    file(WRITE ${_list_file} "${_list}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# kvo_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENV ...] [ARGS ...] [FOLDER dir] [TIMEOUT s])
# One executable per tested file, registered with ctest. Every test gets a private
# HOME/XDG/TMP folder (and P2P registry) so parallel tests never share settings, lock
# files, logs or device entries.
function(kvo_test name)
  cmake_parse_arguments(T "" "TIMEOUT;FOLDER;SHARDS" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  # FOLDER: a test that writes files beside its program runs from a folder of its own.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/${T_FOLDER})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # SHARDS n: the program runs as n tests, name_1 .. name_n, each given KVO_TEST_SHARD=i/n
  # (tests/support/TestShard.h), so a long table runs in parallel, each part within its
  # own time limit.
  set(_shards "")
  if(T_SHARDS)
    foreach(_i RANGE 1 ${T_SHARDS})
      list(APPEND _shards ${_i})
    endforeach()
  else()
    set(_shards 0)
  endif()
  foreach(_shard ${_shards})
    set(_test ${name})
    set(_shard_env "")
    if(T_SHARDS)
      set(_test ${name}_${_shard})
      set(_shard_env KVO_TEST_SHARD=${_shard}/${T_SHARDS})
    endif()
    set(_home ${CMAKE_BINARY_DIR}/tests/home/${_test})
    # The test's time limit is ctest's alone: QtTest's own per-function watchdog misses a
    # row that begins and ends between two of its looks (a busy machine) and then ends a
    # test in which nothing hangs.
    math(EXPR _function_ms "${T_TIMEOUT} * 1000")
    add_test(NAME ${_test} COMMAND ${CMAKE_COMMAND} -E env
             HOME=${_home} XDG_CONFIG_HOME=${_home}/.config XDG_DATA_HOME=${_home}/.local/share
             TMPDIR=${_home}/tmp KVO_P2P_DIR=${_home}/tmp/kvo-p2p
             KVO_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin KVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
             QTEST_FUNCTION_TIMEOUT=${_function_ms}
             ${_shard_env} ${T_ENV}
             ${CMAKE_COMMAND} -P ${CMAKE_SOURCE_DIR}/cmake/RunInHome.cmake ${_home} $<TARGET_FILE:${name}> ${T_ARGS})
    set_tests_properties(${_test} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  endforeach()
endfunction()

# Includes every *.cmake file of the current folder, in name order: each topic of a
# test area keeps its own small file, so topics never edit one shared list.
macro(kvo_include_topics)
  file(GLOB _kvo_topics ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _kvo_topics)
  foreach(_kvo_topic ${_kvo_topics})
    include(${_kvo_topic})
  endforeach()
endmacro()

# kvo_all_targets(<out> <dir>): every target defined in `dir` and the folders below it.
function(kvo_all_targets out dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    kvo_all_targets(_below ${_sub})
    list(APPEND _targets ${_below})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()
