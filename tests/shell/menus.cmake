# The account menu, the grid-mode chooser, tool tips, the first-run guide and a tile's
# full screen under real pointer and keys (XTEST), without a window manager and under
# openbox: two tests, one each. The tiles draw through Mesa's software OpenGL as on a
# user's machine; Mesa's driver leaks two small blocks whose callers cannot be unwound.
kvo_test(shell_menus SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_menus.cpp
         LIBS kvo_shell kvo_resources KVOWidgets ${CMAKE_DL_LIBS} LABELS gui shell TIMEOUT 240 SHARDS 2
         ENV KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens ASAN_OPTIONS=detect_leaks=0)
# The account menu by a hand's pointer and by the keyboard alone on a loaded machine,
# nine tiles playing: without a window manager, under openbox and under icewm.
kvo_test(shell_accountmenu SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_accountmenu.cpp
         LIBS kvo_shell kvo_resources KVOWidgets ${CMAKE_DL_LIBS} LABELS gui shell hand TIMEOUT 480 SHARDS 3
         ENV KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens ASAN_OPTIONS=detect_leaks=0)
