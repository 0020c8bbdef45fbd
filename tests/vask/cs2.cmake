# The CS2 framing and frame ring against a scripted PPCS (internal entry points).
kvo_test(vask_cs2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vask_cs2_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ppcs_script.cpp
         LIBS vask_static GTest::gtest_main)
target_include_directories(vask_cs2_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/ppcs)
