kvo_test(core_globalconfig SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_globalconfig.cpp LIBS kvo_core PkgConfig::HTTPLIB)
