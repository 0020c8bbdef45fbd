kvo_test(test_httputility SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_httputility.cpp
         LIBS kvo_core PkgConfig::HTTPLIB)
