# SIGTERM while a tile plays and records a simulated camera: recording and session end
# before the loop does.
kvo_test(shell_quitonsignal SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quitonsignal.cpp
         LIBS kvo_shell kvo_resources kvo_cloud_standin vask LABELS gui recovery TIMEOUT 300
         ENV QT_XCB_GL_INTEGRATION=none QT_NO_GLIB=1)
target_include_directories(shell_quitonsignal PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud)
add_dependencies(shell_quitonsignal kvo-camera)
kvo_use_test_media(shell_quitonsignal)
target_compile_definitions(shell_quitonsignal PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
