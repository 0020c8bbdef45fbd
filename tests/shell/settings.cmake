# The settings dialog in a window of its own, driven by real mouse and key input, with
# the stand-in cloud for the update manifest and the statistics.
kvo_test(shell_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settings.cpp
         LIBS kvo_shell kvo_resources kvo_cloud_standin LABELS gui settings TIMEOUT 300
         ENV QT_XCB_GL_INTEGRATION=none KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
# "setting.ini" lies beside the program: this test writes it, so it runs from a folder
# of its own and no other test reads what it wrote.
set_target_properties(shell_settings PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/settings)
target_include_directories(shell_settings PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
