# The main window's view and camera grid over cameras the test makes.
kvo_test(shell_cameragrid SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cameragrid.cpp
         LIBS kvo_shell kvo_resources LABELS gui mainwindow TIMEOUT 300
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
