# Big blocks stay mappings of their own and go back to the system when freed.
kvo_test(core_memorypolicy SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_memorypolicy.cpp LIBS kvo_core LABELS memory)
