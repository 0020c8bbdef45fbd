# Peer-to-peer stand-ins: a device tool in its own process and client tests.
add_executable(kvo_p2p_device ${CMAKE_CURRENT_LIST_DIR}/p2p_device.cpp)
target_link_libraries(kvo_p2p_device PRIVATE kvo_tutk kvo_ppcs Threads::Threads)

# Sessions, their threads and closes: also run under ThreadSanitizer by the test script.
foreach(_t tutk_session ppcs_session p2p_parallel)
  kvo_test(platform_${_t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_${_t}.cpp
           LIBS kvo_tutk kvo_ppcs kvo_p2pcore GTest::gtest_main Threads::Threads LABELS tsan TIMEOUT 180)
  add_dependencies(platform_${_t} kvo_p2p_device)
endforeach()
