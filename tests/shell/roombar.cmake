# The room filter bar: building, the stored choice, later changes and counters.
kvo_test(shell_roombar SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_roombar.cpp
         LIBS kvo_shell kvo_resources LABELS gui shellparts
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
