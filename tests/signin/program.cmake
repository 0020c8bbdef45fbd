# The whole program as a real process: sign-in through the real KVOClientLogin against
# the in-process stand-in over HTTPS, the account in the real credential store.
kvo_test(signin_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_program.cpp
         ${CMAKE_CURRENT_LIST_DIR}/SecureStandin.h
         LIBS kvo_core kvo_cloud_standin LABELS gui keychain shell TIMEOUT 300
         # The program inherits it: no GL needed, and Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
add_dependencies(signin_program KVOClientLogin)
add_dependencies(signin_program kvocamera)
set_tests_properties(signin_program PROPERTIES RESOURCE_LOCK kvo_keychain_account)
