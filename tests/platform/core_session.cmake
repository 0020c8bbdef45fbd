# The core session against a raw peer.
kvo_test(platform_core_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_core_session.cpp
         LIBS kvo_p2pcore GTest::gtest_main Threads::Threads LABELS hardening tsan TIMEOUT 120)
