# The Debian package against what the program really loads: every library and plugin
# mapped by the running program (signed in, the account stored; and with an audio output
# playing) must come from a package that the .deb's Depends pull in, and lintian finds
# no error in the package.
kvo_test(package_closure SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_package.cpp ${CMAKE_CURRENT_LIST_DIR}/PackageClosure.h
         LIBS kvo_core kvo_cloud_standin Qt5::Multimedia LABELS package TIMEOUT 400
         ENV QT_XCB_GL_INTEGRATION=none)
target_include_directories(package_closure PRIVATE ${CMAKE_SOURCE_DIR}/tests/signin)
target_compile_definitions(package_closure PRIVATE KVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
                           KVO_CMAKE_COMMAND="${CMAKE_COMMAND}" KVO_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
add_dependencies(package_closure kvocamera KVOClientLogin KVOWidgets vask kvo_tutk kvo_ppcs kvo_p2pcore
                 kvo_debian_changelog kvo_manual)
# The program saves the signed-in account in the one credential store.
set_tests_properties(package_closure PROPERTIES RESOURCE_LOCK kvo_keychain_account)
