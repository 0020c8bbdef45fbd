# Process-wide values read on other threads: account, region, storage folder, countries.
# Qt's own threads (the session bus manager's among them) end through futexes the thread
# checker cannot see, so Qt's inner races are left to the link tests' suppressions.
kvo_test(core_sharedstate SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sharedstate.cpp LIBS kvo_core
         LABELS hardening tsan
         ENV TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/link/tsan.supp)
