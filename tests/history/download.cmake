# Saving a played clip as one mp4 file through the ffmpeg program, against the stand-in
# cloud; the saved file is read back with ffprobe.
find_program(KVO_FFPROBE ffprobe REQUIRED)
kvo_test(history_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_download.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/support/FolderOpener.h
         LIBS kvo_history kvo_resources kvo_cloud_standin LABELS history gui historymend look TIMEOUT 400
         ENV QT_XCB_GL_INTEGRATION=none KVO_STANDIN_MEDIA_DIR=${CMAKE_BINARY_DIR}/standin-media
             KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens KVO_FFPROBE=${KVO_FFPROBE})
target_include_directories(history_download PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
