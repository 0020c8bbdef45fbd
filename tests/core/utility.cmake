kvo_test(core_utility SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_utility.cpp LIBS kvo_core)
