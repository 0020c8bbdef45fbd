# The shared library exports its interface and nothing else.
kvo_test(vask_exports SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_exports.cpp LIBS GTest::gtest_main)
target_compile_definitions(vask_exports PRIVATE VASK_LIBRARY="$<TARGET_FILE:vask>")
add_dependencies(vask_exports vask)
