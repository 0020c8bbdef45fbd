# Clip playback in the event-history dialog against the stand-in cloud: segments,
# moving on within a clip, seeking, the player panel and closing during a run;
# screenshots go to build/screens/.
kvo_test(history_playback SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_playback.cpp
         LIBS kvo_history kvo_resources kvo_cloud_standin LABELS history gui TIMEOUT 400
         ENV QT_XCB_GL_INTEGRATION=none KVO_STANDIN_MEDIA_DIR=${CMAKE_BINARY_DIR}/standin-media
             KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
target_include_directories(history_playback PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
