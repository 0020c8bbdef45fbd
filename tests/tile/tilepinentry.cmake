# The PIN entry a refused device pass leads to, against the stand-in cloud (its refusal)
# and simulated cameras of both kinds, clicked through the window system: what it asks
# for, why when the camera list says the camera has no PIN, and the ways on from it.
kvo_test(tile_tilepinentry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tilepinentry.cpp
         LIBS kvo_tile kvo_resources kvo_cloud_standin kvo_p2pcore vask LABELS tile gui wall TIMEOUT 300
         # Mesa's driver leaks small blocks whose callers cannot be unwound.
         ENV QT_NO_GLIB=1 ASAN_OPTIONS=detect_leaks=0)
target_include_directories(tile_tilepinentry PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/sim/camera
                           ${CMAKE_SOURCE_DIR}/platform/p2pcore)
add_dependencies(tile_tilepinentry kvo-camera)
kvo_use_test_media(tile_tilepinentry)
target_compile_definitions(tile_tilepinentry PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
