# The installed layout: `cmake --install` into a staging folder, the program started
# there through its launcher as a new user against the in-process stand-in cloud, and
# the Debian package of the same layout.
kvo_test(install_staging SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_install.cpp ${CMAKE_CURRENT_LIST_DIR}/InstallHarness.h
         LIBS kvo_core kvo_resources KVOWidgets kvo_cloud_standin LABELS install TIMEOUT 400
         # The program inherits it: no GL needed, and Mesa's GLX probe leaks under LeakSanitizer.
         ENV QT_XCB_GL_INTEGRATION=none)
target_include_directories(install_staging PRIVATE ${CMAKE_SOURCE_DIR}/tests/signin)
target_compile_definitions(install_staging PRIVATE KVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
                           KVO_CMAKE_COMMAND="${CMAKE_COMMAND}" KVO_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
add_dependencies(install_staging kvocamera KVOClientLogin KVOWidgets vask kvo_tutk kvo_ppcs kvo_p2pcore)
# The program saves the signed-in account in the one credential store.
set_tests_properties(install_staging PROPERTIES RESOURCE_LOCK kvo_keychain_account)

