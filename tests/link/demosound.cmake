# The demo's simulated cameras, as platform/login/run-with-standin.sh starts them, heard
# through the camera client on the null sink.
kvo_test(link_demosound SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_demosound.cpp
         LIBS kvo_link kvo_cloud_standin kvo_p2pcore vask LABELS "sound;client" TIMEOUT 300 ENV QT_NO_GLIB=1)
target_include_directories(link_demosound PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
add_dependencies(link_demosound kvo-camera)
kvo_use_test_media(link_demosound)
target_compile_definitions(link_demosound PRIVATE KVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_tests_properties(link_demosound PROPERTIES RESOURCE_LOCK kvo_null_sink)
