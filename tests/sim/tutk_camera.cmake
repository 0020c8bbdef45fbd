# The older camera (kvo-camera --tutk) in another process, through the TUTK stand-in's
# client calls, with the stand-in cloud in this process. Also run in the thread-checker
# build: the camera's session, stream and timeline threads. Qt is not built for the
# thread checker, so races it reports inside Qt (a finished QThread's wait condition at
# exit) are suppressed as in the camera-link tests.
kvo_test(sim_tutk_camera SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tutk_camera.cpp
         LIBS kvo_link kvo_cloud_standin kvo_tutk PkgConfig::SODIUM
         LABELS tutk tsan TIMEOUT 240
         ENV TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/link/tsan.supp)
target_include_directories(sim_tutk_camera PRIVATE ${CMAKE_SOURCE_DIR}/sim/camera)
add_dependencies(sim_tutk_camera kvo-camera)
kvo_use_test_media(sim_tutk_camera)
