# Process-wide values read on other threads: account, region, storage folder, countries.
kvo_test(core_sharedstate SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sharedstate.cpp LIBS kvo_core
         LABELS hardening tsan)
