# The main window's zoom button and the first-run guide over it.
kvo_test(shell_guide SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_guide.cpp LIBS kvo_shell LABELS gui
         # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none)
