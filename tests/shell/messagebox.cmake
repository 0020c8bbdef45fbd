# The shell's message box over a shown window, driven by real mouse input and keys.
kvo_test(shell_messagebox SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_messagebox.cpp
         LIBS kvo_shell kvo_resources LABELS gui shellparts shell
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
