# The painted time ruler in a shown window: drags, steps, settle delay, ticks and colours.
kvo_test(tile_timeruler SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_timeruler.cpp
         LIBS kvo_tile kvo_resources LABELS tile timeline gui
         ENV QT_XCB_GL_INTEGRATION=none)
