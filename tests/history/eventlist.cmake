# The event-history dialog against the stand-in cloud: days, types, paging, thumbnails,
# closing; screenshots go to build/screens/.
kvo_test(history_eventlist SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_eventlist.cpp
         LIBS kvo_history kvo_resources kvo_cloud_standin LABELS history gui TIMEOUT 300
         ENV QT_XCB_GL_INTEGRATION=none KVO_STANDIN_MEDIA_DIR=${CMAKE_BINARY_DIR}/standin-media
             KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
target_include_directories(history_eventlist PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
