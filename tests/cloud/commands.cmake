kvo_test(cloud_devicecommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devicecommands.cpp
         LIBS kvo_cloud kvo_cloud_standin LABELS slow)
