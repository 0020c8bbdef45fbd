# The camera tile's view in a shown window with decoded test pictures: states, the
# sliding bar, full screen, zoom, sound, recording, screenshots; screenshots go to
# build/screens/.
kvo_test(tile_tileview SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tileview.cpp
         LIBS kvo_tile kvo_resources LABELS tile tileview gui TIMEOUT 300
         ENV QT_XCB_GL_INTEGRATION=none)
kvo_use_test_media(tile_tileview)
target_compile_definitions(tile_tileview PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
