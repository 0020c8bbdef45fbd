# A camera tile with live video against the stand-in cloud and simulated cameras of
# both kinds in other processes: plays on both rendering paths, failures, PIN lock,
# stalls; screenshots go to build/screens/.
kvo_test(tile_tilevideo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tilevideo.cpp
         LIBS kvo_tile kvo_resources kvo_cloud_standin kvo_p2pcore vask LABELS tile tilevideo gui TIMEOUT 600
         # Mesa's driver leaks small blocks whose callers cannot be unwound.
         ENV QT_NO_GLIB=1 ASAN_OPTIONS=detect_leaks=0)
target_include_directories(tile_tilevideo PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/sim/camera
                           ${CMAKE_SOURCE_DIR}/platform/p2pcore)
add_dependencies(tile_tilevideo kvo-camera)
kvo_use_test_media(tile_tilevideo)
# It may play sound into the test session's null sink, which the sound tests measure.
set_tests_properties(tile_tilevideo PROPERTIES RESOURCE_LOCK kvo_null_sink)
target_compile_definitions(tile_tilevideo PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}"
                           KVO_FFPROBE_PROGRAM="${KVO_FFPROBE}")
