# The session core's authentication handling through its internal entry points.
kvo_test(vask_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vask_process_test.cpp
         LIBS vask_static kvo_ppcs GTest::gtest_main)
target_compile_definitions(vask_process_test PRIVATE VASK_TEST_PEER="")
