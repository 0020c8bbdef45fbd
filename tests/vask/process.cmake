# The session core's authentication handling through its internal entry points.
kvo_test(vask_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_process.cpp LIBS vask_static kvo_ppcs GTest::gtest_main)
target_compile_definitions(vask_process PRIVATE VASK_TEST_PEER="")
