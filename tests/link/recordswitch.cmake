# A recording through the real receive path of a simulated camera that changes its
# picture size when the recording's quality request is answered.
kvo_test(link_recordswitch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recordswitch.cpp
         LIBS kvo_link kvo_cloud_standin vask
         LABELS recording TIMEOUT 300 ENV QT_NO_GLIB=1)
target_include_directories(link_recordswitch PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
add_dependencies(link_recordswitch kvo-camera)
kvo_use_test_media(link_recordswitch)
target_compile_definitions(link_recordswitch PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
