# The start of a play on the session-library road: reports that overtake it, and a camera
# asleep by the cloud that does not answer.
kvo_test(link_clientstart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_clientstart.cpp
         LIBS kvo_link kvo_cloud_standin vask LABELS "linkmend;client" TIMEOUT 300 ENV QT_NO_GLIB=1)
target_include_directories(link_clientstart PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
add_dependencies(link_clientstart kvo-camera)
kvo_use_test_media(link_clientstart)
target_compile_definitions(link_clientstart PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
