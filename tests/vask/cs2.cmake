# The CS2 framing and frame ring against a scripted PPCS (internal entry points).
kvo_test(vask_cs2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cs2.cpp ${CMAKE_CURRENT_LIST_DIR}/ppcs_script.cpp
         LIBS vask_static GTest::gtest_main LABELS tsan)
target_include_directories(vask_cs2 PRIVATE ${CMAKE_SOURCE_DIR}/platform/ppcs)
