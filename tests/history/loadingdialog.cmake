# The wait dialog laid over the event-history player.
kvo_test(history_loadingdialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_loadingdialog.cpp
         LIBS kvo_history kvo_resources LABELS history gui
         # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
