# Session library: the camera peer (another process over the TUTK stand-in) and the tests.
add_executable(vask_test_peer ${CMAKE_CURRENT_LIST_DIR}/vask_test_peer.cpp)
target_link_libraries(vask_test_peer PRIVATE kvo_tutk PkgConfig::SODIUM PkgConfig::CJSON Threads::Threads)
set_target_properties(vask_test_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin
                      BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")

set(_vask_test_libs vask kvo_tutk kvo_p2pcore PkgConfig::SODIUM PkgConfig::CJSON GTest::gtest_main Threads::Threads)
foreach(_t vask_api_test vask_session_test vask_wire_test vask_connect_test vask_log_test)
  kvo_test(${_t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp LIBS ${_vask_test_libs} TIMEOUT 240)
  target_compile_definitions(${_t} PRIVATE VASK_TEST_PEER="$<TARGET_FILE:vask_test_peer>")
  add_dependencies(${_t} vask_test_peer)
endforeach()
kvo_test(vask_exports_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vask_exports_test.cpp LIBS GTest::gtest_main)
target_compile_definitions(vask_exports_test PRIVATE VASK_LIBRARY="$<TARGET_FILE:vask>")
add_dependencies(vask_exports_test vask)
# The client road's threads (connect, command, AV, video, RDT, close) also run under the thread checker.
set_tests_properties(vask_session_test PROPERTIES LABELS tsan)
