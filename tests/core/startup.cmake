# Start-up pieces in one process: argument matching, the single-instance lock
# and its wait loop, restartApplication through a test launcher.
kvo_test(core_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp LIBS kvo_core LABELS gui
         # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none)

# The whole program as real processes under the display: log, single instance,
# "ignore_runonce" and restart.
# The program signs in to the in-process stand-in cloud through KVOClientLogin.
kvo_test(core_program_start SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_program_start.cpp
         LIBS kvo_core kvo_cloud_standin LABELS gui
         # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
         # Eight program starts: under the sanitizers on a busy machine they take minutes.
         ENV QT_XCB_GL_INTEGRATION=none TIMEOUT 900)
add_dependencies(core_program_start KVOClientLogin)
# A signed-in program saves the account entry, which other tests use too.
set_tests_properties(core_program_start PROPERTIES RESOURCE_LOCK kvo_keychain_account)
add_dependencies(core_program_start kvocamera)
