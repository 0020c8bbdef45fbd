# The account menu, its hover-opened language menu and a language switch.
kvo_test(shell_facemenu SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_facemenu.cpp
         LIBS kvo_shell kvo_resources LABELS gui shellparts
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
