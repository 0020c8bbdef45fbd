# The core session's reader against a raw peer, driven by the caller's reads.
kvo_test(platform_core_framing SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_core_framing.cpp
         LIBS kvo_p2pcore GTest::gtest_main Threads::Threads LABELS hardening TIMEOUT 60)
