# Rich tool tips shown below their control while the real pointer is over it.
kvo_test(shell_tooltips SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tooltips.cpp
         LIBS kvo_shell kvo_resources KVOWidgets LABELS gui shellparts
         ENV QT_XCB_GL_INTEGRATION=none)
