# Picture and sound of one moment stay together: a table of arrival shapes and sound
# codecs, each recording read by ffmpeg and GStreamer.
kvo_test(link_recsync SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recsync.cpp LIBS kvo_link
         LABELS "recsync;recording;media" TIMEOUT 600)
kvo_use_test_media(link_recsync)
target_compile_definitions(link_recsync PRIVATE KVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
