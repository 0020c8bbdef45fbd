# The event-history dialog's title bar: badge, close button, dragging.
kvo_test(history_titlebar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_titlebar.cpp
         LIBS kvo_history kvo_resources LABELS history gui
         ENV QT_XCB_GL_INTEGRATION=none)
