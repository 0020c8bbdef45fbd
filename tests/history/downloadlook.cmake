# The clip download's wait, the player over a bright clip and the calendar as the screen
# shows them, in English and Chinese, on a
# 1280 x 720 screen and on a 3840 x 2160 one; screenshots go to build/screens/.
foreach(_screen 720 2160)
  kvo_test(history_downloadlook_${_screen} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_downloadlook.cpp
           LIBS kvo_history kvo_resources kvo_cloud_standin LABELS history gui look shell TIMEOUT 300
           ENV QT_XCB_GL_INTEGRATION=none KVO_STANDIN_MEDIA_DIR=${CMAKE_BINARY_DIR}/standin-media
               KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
  target_include_directories(history_downloadlook_${_screen} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
  # The bright clip of the player's check is made at test time.
  target_compile_definitions(history_downloadlook_${_screen} PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
endforeach()
target_compile_definitions(history_downloadlook_720 PRIVATE KVO_LOOK_SCREEN="1280x720x24" KVO_LOOK_TAG="720")
target_compile_definitions(history_downloadlook_2160 PRIVATE KVO_LOOK_SCREEN="3840x2160x24" KVO_LOOK_TAG="2160")
