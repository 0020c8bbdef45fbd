# A tile that comes back by itself, against the stand-in cloud (its fault injection) and
# simulated cameras of both kinds in other processes: spaced automatic replays, a waiting
# replay given up, cameras killed and started again.
kvo_test(tile_tilerecovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tilerecovery.cpp
         LIBS kvo_tile kvo_resources kvo_cloud_standin kvo_p2pcore vask LABELS tile gui recovery wall TIMEOUT 600
         # Mesa's driver leaks small blocks whose callers cannot be unwound.
         ENV QT_NO_GLIB=1 ASAN_OPTIONS=detect_leaks=0)
target_include_directories(tile_tilerecovery PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/sim/camera
                           ${CMAKE_SOURCE_DIR}/platform/p2pcore)
add_dependencies(tile_tilerecovery kvo-camera)
kvo_use_test_media(tile_tilerecovery)
target_compile_definitions(tile_tilerecovery PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
