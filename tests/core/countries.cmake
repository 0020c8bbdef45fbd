kvo_test(core_countries SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_countries.cpp LIBS kvo_core)
