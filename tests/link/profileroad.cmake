# Downloaded device profiles, down to the transport a camera client picks.
kvo_test(link_profileroad SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_profileroad.cpp
         LIBS kvo_link kvo_cloud_standin vask
         LABELS install ENV QT_NO_GLIB=1)
target_include_directories(link_profileroad PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
