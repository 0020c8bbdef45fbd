# The operating-system layer: the threads the library starts (internal entry points).
kvo_test(vask_porting SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_porting.cpp
         LIBS vask_static kvo_ppcs kvo_tutk PkgConfig::SODIUM PkgConfig::CJSON GTest::gtest_main Threads::Threads
         LABELS tsan)
target_include_directories(vask_porting PRIVATE ${CMAKE_SOURCE_DIR}/libvask/porting)
