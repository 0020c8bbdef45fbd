# The strip of day buttons: rebuilds, stepping, dragging, following frames.
kvo_test(tile_datestrip SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_datestrip.cpp
         LIBS kvo_tile kvo_resources LABELS tile timeline gui
         ENV QT_XCB_GL_INTEGRATION=none)
