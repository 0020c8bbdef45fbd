# The shell's message box over a shown window, driven by real mouse input and keys.
kvo_test(shell_messagebox SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_messagebox.cpp
         LIBS kvo_shell kvo_resources LABELS gui shellparts shell
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
# The no-keyring notice of the first start above four tiles, on a session bus that
# starts no keyring: seen, closed by a click and by Return, told only once closed.
kvo_test(shell_keyringnotice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_keyringnotice.cpp
         LIBS kvo_shell kvo_resources kvo_cloud_standin ${CMAKE_DL_LIBS} LABELS gui shell hand TIMEOUT 240
         # The tiles draw through Mesa's software OpenGL, as on a user's machine.
         ENV KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens ASAN_OPTIONS=detect_leaks=0)
add_dependencies(shell_keyringnotice KVOClientLogin)
