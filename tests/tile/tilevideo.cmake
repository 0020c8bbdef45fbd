# A camera tile with live video against the stand-in cloud and simulated cameras of
# both kinds in other processes: plays on both rendering paths, failures, PIN lock,
# stalls, offline and online, the memory-card timeline, sound; screenshots go to
# build/screens/. The same program run twice more from folders of its own, with the
# "setting.ini" switches that choose the planar OpenGL path and the pixmap path.
function(kvo_tilevideo_test name)
  kvo_test(${name} SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tst_tilevideo.cpp
           LIBS kvo_tile kvo_resources kvo_cloud_standin kvo_p2pcore vask LABELS tile tilevideo gui TIMEOUT 600
           # Mesa's driver leaks small blocks whose callers cannot be unwound.
           ENV QT_NO_GLIB=1 ASAN_OPTIONS=detect_leaks=0 ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cloud ${CMAKE_SOURCE_DIR}/sim/camera
                             ${CMAKE_SOURCE_DIR}/platform/p2pcore)
  add_dependencies(${name} kvo-camera)
  kvo_use_test_media(${name})
  # It may play sound into the test session's null sink, which the sound tests measure.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK kvo_null_sink)
  target_compile_definitions(${name} PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}"
                             KVO_FFPROBE_PROGRAM="${KVO_FFPROBE}")
endfunction()

kvo_tilevideo_test(tile_tilevideo)
# It also holds the ends of a play with a recording and reports during the nested waits.
set_tests_properties(tile_tilevideo PROPERTIES LABELS "tile;tilevideo;tilemend;gui")
kvo_tilevideo_test(tile_tilevideo_planar KVO_TILEVIDEO_SETTINGS=0,2 ARGS playsFromSettings FOLDER tilevideo_planar)
kvo_tilevideo_test(tile_tilevideo_pixmap KVO_TILEVIDEO_SETTINGS=0,0 ARGS playsFromSettings FOLDER tilevideo_pixmap)
