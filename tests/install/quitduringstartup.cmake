find_package(Qt5 5.15 REQUIRED COMPONENTS DBus)
# SIGTERM and SIGINT at each stage of the start-up, the program held there by a stalled
# stand-in request, a credential store that never answers or the sign-in dialog: it ends at once
# with 0, ends the sign-in program, and opens no sign-in after the signal.
kvo_test(package_quitduringstartup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quitduringstartup.cpp
         LIBS kvo_core kvo_cloud_standin Qt5::DBus LABELS package gui TIMEOUT 400
         ENV QT_XCB_GL_INTEGRATION=none)
target_include_directories(package_quitduringstartup PRIVATE ${CMAKE_SOURCE_DIR}/tests/signin)
add_dependencies(package_quitduringstartup kvocamera KVOClientLogin)
# Rows start with no saved account, so that the sign-in program runs.
set_tests_properties(package_quitduringstartup PROPERTIES RESOURCE_LOCK kvo_keychain_account)
