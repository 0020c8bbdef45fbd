# The camera client and its session-library driver against simulated cameras in other
# processes and the stand-in cloud in the test process.
kvo_test(link_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_client.cpp
         LIBS kvo_link kvo_cloud_standin vask
         LABELS client TIMEOUT 300 ENV QT_NO_GLIB=1)
target_include_directories(link_client PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
add_dependencies(link_client kvo-camera)
kvo_use_test_media(link_client)
target_compile_definitions(link_client PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
target_compile_definitions(link_client PRIVATE KVO_FFPROBE_PROGRAM="${KVO_FFPROBE}")
# It plays sound into the test session's null sink, which the sound tests measure.
set_tests_properties(link_client PROPERTIES RESOURCE_LOCK kvo_null_sink)
