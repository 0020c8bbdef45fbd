# The camera list manager against the stand-in cloud's account.
kvo_test(link_cameralist SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cameralist.cpp
         LIBS kvo_link kvo_cloud_standin vask
         LABELS client TIMEOUT 300 ENV QT_NO_GLIB=1)
target_include_directories(link_cameralist PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
