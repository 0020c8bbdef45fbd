kvo_test(cloud_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_records.cpp LIBS kvo_cloud)
kvo_test(cloud_eventmedia SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_eventmedia.cpp LIBS kvo_cloud)
kvo_test(cloud_passport SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_passport.cpp LIBS kvo_cloud)
