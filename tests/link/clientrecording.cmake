# Recordings of the camera client on both roads against simulated cameras in processes of
# their own: finished files that declare the stream's size.
kvo_test(link_clientrecording SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_clientrecording.cpp
         LIBS kvo_link kvo_cloud_standin vask LABELS "linkmend;client" TIMEOUT 300 ENV QT_NO_GLIB=1)
target_include_directories(link_clientrecording PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
add_dependencies(link_clientrecording kvo-camera)
kvo_use_test_media(link_clientrecording)
target_compile_definitions(link_clientrecording PRIVATE KVO_FFPROBE_PROGRAM="${KVO_FFPROBE}")
target_compile_definitions(link_clientrecording PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
