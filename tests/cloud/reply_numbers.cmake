# Numbers in cloud replies that no qint64 holds.
kvo_test(cloud_reply_numbers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reply_numbers.cpp LIBS kvo_cloud
         LABELS hardening)
