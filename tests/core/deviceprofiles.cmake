kvo_test(core_deviceprofiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deviceprofiles.cpp
         LIBS kvo_core PkgConfig::HTTPLIB)
