# The main window against the stand-in cloud, with the real camera list manager.
kvo_test(shell_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow.cpp
         LIBS kvo_shell kvo_resources kvo_cloud_standin vask LABELS gui mainwindow TIMEOUT 400
         ENV QT_XCB_GL_INTEGRATION=none QT_NO_GLIB=1 KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens)
target_include_directories(shell_mainwindow PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
