# One signed request at a time on one transport object.
kvo_test(cloud_pendingrequest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pendingrequest.cpp
         LIBS kvo_cloud kvo_cloud_standin LABELS hardening)
