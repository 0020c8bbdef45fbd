# The device role in this process over both stand-ins: the authentication deadline, vendor
# switches to new ids, lasting login and listen failures, the identity's lengths. Links
# the static library for the deadline it shortens.
kvo_test(vask_device_hardening SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_device_hardening.cpp
         LIBS vask_static kvo_tutk kvo_ppcs kvo_p2pcore GTest::gtest_main Threads::Threads
         LABELS hardening tsan TIMEOUT 240)
target_compile_definitions(vask_device_hardening PRIVATE VASK_TEST_PEER="")
