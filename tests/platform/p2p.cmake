# Peer-to-peer stand-ins: a device tool in its own process and client tests.
add_executable(kvo_p2p_device ${CMAKE_CURRENT_LIST_DIR}/p2p_device.cpp)
target_link_libraries(kvo_p2p_device PRIVATE kvo_tutk kvo_ppcs Threads::Threads)

foreach(_t tutk_session ppcs_session p2p_parallel)
  kvo_test(${_t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp
           LIBS kvo_tutk kvo_ppcs kvo_p2pcore GTest::gtest_main Threads::Threads TIMEOUT 180)
  add_dependencies(${_t}_test kvo_p2p_device)
endforeach()
# Sessions, their threads and closes: also run under ThreadSanitizer by the test script.
set_property(TEST p2p_parallel_test tutk_session_test ppcs_session_test APPEND PROPERTY LABELS tsan)
