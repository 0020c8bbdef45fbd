# The tile on a computer without an audio output: its sound control stays off and says why.
kvo_test(tile_tilesoundless SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tilesoundless.cpp
         LIBS kvo_tile kvo_resources LABELS "tile;sound;gui" TIMEOUT 120
         ENV QT_XCB_GL_INTEGRATION=none)
kvo_use_test_media(tile_tilesoundless)
target_compile_definitions(tile_tilesoundless PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
