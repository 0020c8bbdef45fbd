# Recordings read by GStreamer and ffmpeg: every picture, seeks into every GOP, and video
# and sound starting together, for a table of stream shapes and sound codecs. A row takes
# about a minute on a busy machine: the table runs as seven tests of two rows each.
kvo_test(link_recplay SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recplay.cpp LIBS kvo_link
         LABELS "recplay;recording;media" TIMEOUT 600 SHARDS 7)
kvo_use_test_media(link_recplay)
target_compile_definitions(link_recplay PRIVATE KVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
