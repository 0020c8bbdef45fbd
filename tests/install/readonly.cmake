# The same layout made read-only and started as a user who cannot write it (the test
# runs the program as "nobody" when it runs as root, and is skipped otherwise).
kvo_test(install_readonly SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_readonly.cpp ${CMAKE_CURRENT_LIST_DIR}/InstallHarness.h
         LIBS kvo_core kvo_cloud_standin LABELS install TIMEOUT 400)
target_include_directories(install_readonly PRIVATE ${CMAKE_SOURCE_DIR}/tests/signin)
target_compile_definitions(install_readonly PRIVATE KVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
                           KVO_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(install_readonly kvocamera KVOClientLogin KVOWidgets vask kvo_tutk kvo_ppcs kvo_p2pcore)
