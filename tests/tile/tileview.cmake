# The camera tile's view in a shown window with decoded test pictures: states, the
# sliding bar, full screen, zoom, sound, recording, screenshots; screenshots go to
# build/screens/.
kvo_test(tile_tileview SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tileview.cpp
         LIBS kvo_tile kvo_resources LABELS tile tileview tilemend gui wall TIMEOUT 300
         ENV QT_XCB_GL_INTEGRATION=none)
kvo_use_test_media(tile_tileview)
target_compile_definitions(tile_tileview PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
# Opening the event history from a tile by clicks, against the stand-in cloud. It
# empties the "event" cache beside the test programs, which the event-history tests
# also use: it runs alone.
kvo_test(tile_tilehistory SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tilehistory.cpp
         LIBS kvo_tile kvo_resources kvo_cloud_standin LABELS tile tileview tilemend gui TIMEOUT 300
         ENV QT_XCB_GL_INTEGRATION=none KVO_STANDIN_MEDIA_DIR=${CMAKE_BINARY_DIR}/standin-media)
target_include_directories(tile_tilehistory PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
kvo_use_test_media(tile_tilehistory)
target_compile_definitions(tile_tilehistory PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
set_tests_properties(tile_tilehistory PROPERTIES RUN_SERIAL TRUE)
