# The camera client's requests and values across its threads; under the thread checker too.
kvo_test(link_clientthreads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_clientthreads.cpp
         LIBS kvo_link kvo_cloud_standin LABELS "linkmend;client;tsan" TIMEOUT 300
         ENV QT_NO_GLIB=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
target_include_directories(link_clientthreads PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
add_dependencies(link_clientthreads kvo-camera)
kvo_use_test_media(link_clientthreads)
target_compile_definitions(link_clientthreads PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
