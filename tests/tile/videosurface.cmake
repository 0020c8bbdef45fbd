# The digital zoom surface: wheel steps with Ctrl or zoom mode, dragging inside the tile.
kvo_test(tile_videosurface SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_videosurface.cpp
         LIBS kvo_tile kvo_resources LABELS tile tilecontrols gui
         ENV QT_XCB_GL_INTEGRATION=none)
