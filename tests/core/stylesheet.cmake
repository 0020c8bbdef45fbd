kvo_test(core_stylesheet SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stylesheet.cpp LIBS kvo_core kvo_resources LABELS gui
         # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none)
