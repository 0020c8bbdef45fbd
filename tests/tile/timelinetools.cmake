# The playback timeline: merge into areas and days, seek mapping, seek watch, a shown
# day of recordings.
kvo_test(tile_timelinetools SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_timelinetools.cpp
         LIBS kvo_tile kvo_resources LABELS tile timeline gui
         ENV QT_XCB_GL_INTEGRATION=none)
