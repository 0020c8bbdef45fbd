# Crash dumps: a real child process crashes and the test reads back its minidump.
add_executable(kvo_crash_child ${CMAKE_CURRENT_LIST_DIR}/crash_child.cpp)
target_link_libraries(kvo_crash_child PRIVATE kvo_core)
kvo_test(core_crash SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_crash.cpp LIBS kvo_core)
add_dependencies(core_crash kvo_crash_child)
