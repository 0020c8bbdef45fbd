kvo_test(cloud_dravoapi SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dravoapi.cpp LIBS kvo_cloud kvo_cloud_standin)
kvo_test(cloud_eventdownload SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_eventdownload.cpp
         LIBS kvo_cloud kvo_cloud_standin LABELS historymend
         ENV KVO_STANDIN_MEDIA_DIR=${CMAKE_BINARY_DIR}/standin-media)
