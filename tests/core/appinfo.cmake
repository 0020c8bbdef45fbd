kvo_test(core_appinfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_appinfo.cpp LIBS kvo_core)
