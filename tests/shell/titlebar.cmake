# The main window's title bar: double click, drag and the window buttons.
kvo_test(shell_titlebar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_titlebar.cpp
         LIBS kvo_shell kvo_resources LABELS gui shellparts
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
