kvo_test(core_httputility SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_httputility.cpp
         LIBS kvo_core PkgConfig::HTTPLIB)
