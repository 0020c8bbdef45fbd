# Crash dumps: a real child process crashes and the test reads back its minidump.
add_executable(kvo_crash_child ${CMAKE_CURRENT_LIST_DIR}/crash_child.cpp)
# Also the session library's and the stand-ins' thread starts, whose threads must leave
# a dump as the program's own do.
target_link_libraries(kvo_crash_child PRIVATE kvo_core vask_static kvo_ppcs kvo_p2pcore)
# Each crash also runs addr2line on its frames: some seconds each on a busy machine.
kvo_test(core_crash SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_crash.cpp LIBS kvo_core LABELS hardening TIMEOUT 300)
add_dependencies(core_crash kvo_crash_child)
