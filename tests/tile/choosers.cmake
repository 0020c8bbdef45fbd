# The quality and playback-speed choosers and their pop-up menus.
kvo_test(tile_choosers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_choosers.cpp
         LIBS kvo_tile kvo_resources LABELS tile tilecontrols gui
         ENV QT_XCB_GL_INTEGRATION=none)
