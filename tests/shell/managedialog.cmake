# The settings dialog opened from the main window against the stand-in cloud.
kvo_test(shell_managedialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_managedialog.cpp
         LIBS kvo_shell kvo_resources kvo_cloud_standin vask LABELS gui settings historymend TIMEOUT 400
         ENV QT_XCB_GL_INTEGRATION=none QT_NO_GLIB=1 KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
target_include_directories(shell_managedialog PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
