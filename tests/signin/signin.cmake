# Sign-in against the in-process stand-in account service over HTTPS, the real
# sign-in program as a child, the real credential store (Secret Service session).
kvo_test(signin_signin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_signin.cpp ${CMAKE_CURRENT_LIST_DIR}/SecureStandin.h
         LIBS kvo_cloud kvo_cloud_standin LABELS gui keychain TIMEOUT 240
         # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none)
add_dependencies(signin_signin KVOClientLogin)
# The credential store is one per session: tests that use the entry "account" take turns.
set_tests_properties(signin_signin PROPERTIES RESOURCE_LOCK kvo_keychain_account)
