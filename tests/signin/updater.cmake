# The update check's due-logic and manifests against the in-process stand-in file storage.
kvo_test(signin_versionupdater SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_versionupdater.cpp
         ${CMAKE_CURRENT_LIST_DIR}/SecureStandin.h LIBS kvo_cloud kvo_cloud_standin)
