# The sign-in program's dialog, driven in-process against the stand-in account service.
kvo_test(signin_login_dialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_login_dialog.cpp
         ${CMAKE_CURRENT_LIST_DIR}/SecureStandin.h LIBS kvo_login kvo_cloud_standin LABELS gui shell
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
# The sign-in program's own deployment reader, held to the program's on the same files.
kvo_test(signin_login_deployment SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_login_deployment.cpp
         LIBS kvo_login kvo_core LABELS hardening)
