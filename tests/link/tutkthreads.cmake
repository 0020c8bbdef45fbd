# The TUTK receive threads against a device end of the SDK stand-in in this process;
# run in the thread-sanitizer build too.
kvo_test(link_tutkthreads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tutkthreads.cpp
         LIBS kvo_link kvo_p2pcore GTest::gtest PkgConfig::SODIUM LABELS "tutk;tsan" TIMEOUT 300
         ENV QT_NO_GLIB=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
target_include_directories(link_tutkthreads PRIVATE ${CMAKE_SOURCE_DIR}/platform/p2pcore)
kvo_use_test_media(link_tutkthreads)
target_compile_definitions(link_tutkthreads PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
