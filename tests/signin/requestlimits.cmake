# Time-out and size cap of the statistics uploads and the update check.
kvo_test(signin_requestlimits SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_requestlimits.cpp
         ${CMAKE_CURRENT_LIST_DIR}/SecureStandin.h LIBS kvo_cloud kvo_cloud_standin LABELS hardening TIMEOUT 300)
