# The camera client over the TUTK road against the older simulated camera in another
# process and the stand-in cloud in the test process.
kvo_test(link_tutkclient SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tutkclient.cpp
         LIBS kvo_link kvo_cloud_standin kvo_p2pcore LABELS "tutk;client" TIMEOUT 600 ENV QT_NO_GLIB=1)
target_include_directories(link_tutkclient PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/sim/camera
                           ${CMAKE_SOURCE_DIR}/platform/p2pcore)
add_dependencies(link_tutkclient kvo-camera)
kvo_use_test_media(link_tutkclient)
target_compile_definitions(link_tutkclient PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
target_compile_definitions(link_tutkclient PRIVATE KVO_FFPROBE_PROGRAM="${KVO_FFPROBE}")
# It plays sound into the test session's null sink, which the sound tests measure.
set_tests_properties(link_tutkclient PROPERTIES RESOURCE_LOCK kvo_null_sink)
