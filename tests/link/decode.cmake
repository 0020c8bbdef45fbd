# Frame decryption, the hardware decoder and the video buffer, against real clips and
# ffmpeg's own decode of them.
foreach(_topic framedecrypt hvd videobuffer)
  kvo_test(link_${_topic} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_${_topic}.cpp LIBS kvo_link
           LABELS decode TIMEOUT 300)
  kvo_use_test_media(link_${_topic})
  target_compile_definitions(link_${_topic} PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
endforeach()
# Producer, reader and surface on separate threads; run in the thread-sanitizer build.
# Qt's own shared-string counting happens partly inside Qt, out of the checker's sight.
kvo_test(link_videobuffer_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_videobuffer_threads.cpp
         LIBS kvo_link GTest::gtest LABELS "decode;tsan" TIMEOUT 300
         ENV TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
kvo_use_test_media(link_videobuffer_threads)
target_compile_definitions(link_videobuffer_threads PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
