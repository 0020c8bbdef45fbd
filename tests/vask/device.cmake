# Sessions end to end: the client role in the test process with the stand-in cloud,
# kvo-camera (the device role) in processes of its own, over both transports.
set(_vask_e2e_libs vask kvo_cloud kvo_cloud_standin kvo_tutk kvo_p2pcore Qt5::Test PkgConfig::SODIUM PkgConfig::CJSON
    GTest::gtest Threads::Threads)
kvo_test(vask_device_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vask_device_test.cpp LIBS ${_vask_e2e_libs}
         ENV KVO_P2P_ALIVE_MS=3000 TIMEOUT 300)
kvo_test(vask_multi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vask_multi_test.cpp LIBS ${_vask_e2e_libs}
         LABELS tsan TIMEOUT 300
         ENV QT_NO_GLIB=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
foreach(_t vask_device_test vask_multi_test)
  target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/sim/camera)
  target_compile_definitions(${_t} PRIVATE VASK_TEST_PEER="")
  add_dependencies(${_t} kvo-camera)
endforeach()
