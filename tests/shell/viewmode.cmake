# The grid-mode button and its pop-up, driven by the real pointer.
kvo_test(shell_viewmode SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_viewmode.cpp
         LIBS kvo_shell kvo_resources LABELS gui shellparts
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
