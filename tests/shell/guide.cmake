# The main window's zoom button and the first-run guide over it.
kvo_test(shell_guide SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_guide.cpp LIBS kvo_shell LABELS gui)
