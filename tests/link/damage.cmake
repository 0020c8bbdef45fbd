# Damaged messages end to end on both roads: simulated cameras whose stand-in damages what
# they send, the camera client and the stand-in cloud in the test process.
kvo_test(link_damage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_damage.cpp
         LIBS kvo_link kvo_cloud_standin kvo_p2pcore vask LABELS "linkmend;client" TIMEOUT 300 ENV QT_NO_GLIB=1)
target_include_directories(link_damage PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/platform/p2pcore)
add_dependencies(link_damage kvo-camera)
kvo_use_test_media(link_damage)
target_compile_definitions(link_damage PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
