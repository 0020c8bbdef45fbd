kvo_test(shell_stylesheet SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stylesheet.cpp LIBS kvo_shell kvo_resources LABELS gui)
