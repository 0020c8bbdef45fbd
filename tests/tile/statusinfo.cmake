# The status overlay: text plate, buffering animation, timeout; a screenshot of buffering.
kvo_test(tile_statusinfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_statusinfo.cpp
         LIBS kvo_tile kvo_resources LABELS tile tilecontrols gui
         ENV QT_XCB_GL_INTEGRATION=none)
