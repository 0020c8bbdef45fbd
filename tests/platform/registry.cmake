# The stand-ins' device registry: the folder it derives, the folders and links it refuses.
kvo_test(platform_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_registry.cpp
         LIBS kvo_p2pcore GTest::gtest_main LABELS hardening)
