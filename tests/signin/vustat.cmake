# Usage statistics uploaded to the in-process stand-in collector over HTTPS.
kvo_test(signin_vustat SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_vustat.cpp ${CMAKE_CURRENT_LIST_DIR}/SecureStandin.h
         LIBS kvo_core kvo_cloud_standin)
