# The pan/tilt pad: arrows by profile, steps while held, stopping when hidden or disabled.
kvo_test(tile_motorpad SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_motorpad.cpp
         LIBS kvo_tile kvo_resources LABELS tile tilecontrols gui
         ENV QT_XCB_GL_INTEGRATION=none)
