# Automatic replays a user can see and stop: what each kind of failure shows, whether it
# is replayed and where it ends, against the stand-in cloud (its faults) and simulated
# cameras of both kinds, driven through the window system.
kvo_test(tile_tilereplay SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tilereplay.cpp
         LIBS kvo_tile kvo_resources kvo_cloud_standin kvo_p2pcore vask LABELS tile gui replay wall TIMEOUT 600
         # Mesa's driver leaks small blocks whose callers cannot be unwound.
         ENV QT_NO_GLIB=1 ASAN_OPTIONS=detect_leaks=0)
target_include_directories(tile_tilereplay PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/sim/camera
                           ${CMAKE_SOURCE_DIR}/platform/p2pcore)
add_dependencies(tile_tilereplay kvo-camera)
kvo_use_test_media(tile_tilereplay)
target_compile_definitions(tile_tilereplay PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
