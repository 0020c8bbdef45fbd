# The OpenGL surface deleted while a video buffer decodes into it on another thread;
# run in the thread-sanitizer build. Mesa draws on the calling thread only
# (LP_NUM_THREADS=0), so the checker sees the widget's threads and no driver workers.
kvo_test(tile_nv12widget_teardown SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nv12widget_teardown.cpp
         LIBS kvo_tile GTest::gtest LABELS "tile;tilevideo;gui;tsan" TIMEOUT 300
         # detect_leaks=0: as tile_nv12widget (Mesa's unwindable leaks).
         ENV LP_NUM_THREADS=0 ASAN_OPTIONS=detect_leaks=0
             TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
kvo_use_test_media(tile_nv12widget_teardown)
target_compile_definitions(tile_nv12widget_teardown PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
