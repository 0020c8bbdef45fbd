# The PIN boxes: digits left to right, stepping back, locking; a screenshot of the overlay.
kvo_test(tile_pincode SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pincode.cpp
         LIBS kvo_tile kvo_resources LABELS tile tilecontrols gui
         # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none)
