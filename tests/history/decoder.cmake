# The clip decoder thread on the stand-in's segments and on clips made here by the
# ffmpeg program: 25 frames per second, 15 s, with and without sound.
find_program(KVO_FFMPEG ffmpeg REQUIRED)
set(_history_media ${CMAKE_BINARY_DIR}/history-media)
set(_history_clips)
foreach(_clip sound mute)
  if(_clip STREQUAL "sound")
    set(_audio_in -f lavfi -i sine=frequency=440:sample_rate=16000)
    set(_audio_out -c:a aac -b:a 32k -ac 1)
  else()
    set(_audio_in)
    set(_audio_out -an)
  endif()
  set(_out ${_history_media}/clip25_${_clip}.ts)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_history_media}
    COMMAND ${KVO_FFMPEG} -hide_banner -loglevel error -y
            -f lavfi -i testsrc2=size=320x240:rate=25 ${_audio_in}
            -t 15 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -threads 1
            ${_audio_out} -f mpegts ${_out}
    VERBATIM)
  list(APPEND _history_clips ${_out})
endforeach()
add_custom_target(history_media DEPENDS ${_history_clips})

kvo_test(history_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_decoder.cpp
         LIBS kvo_history LABELS history recording TIMEOUT 300
         ENV KVO_STANDIN_MEDIA_DIR=${CMAKE_BINARY_DIR}/standin-media KVO_HISTORY_MEDIA_DIR=${_history_media})
add_dependencies(history_decoder history_media kvo_standin_media)
