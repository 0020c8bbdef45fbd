kvo_test(core_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_log.cpp LIBS kvo_core)
