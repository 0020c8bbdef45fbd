# Media of the stand-in's event clips and thumbnails, made by the ffmpeg program at
# build time (no media files are kept in the repository): three short H.264 + AAC
# MPEG-TS segments and one JPEG thumbnail. The stand-in encrypts them when serving.
find_program(KVO_FFMPEG ffmpeg REQUIRED)
set(KVO_STANDIN_MEDIA_DIR ${CMAKE_BINARY_DIR}/standin-media)
set(_media_outputs)
foreach(_n 1 2 3)
  math(EXPR _freq "330 * ${_n}")
  set(_out ${KVO_STANDIN_MEDIA_DIR}/segment${_n}.ts)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KVO_STANDIN_MEDIA_DIR}
    COMMAND ${KVO_FFMPEG} -hide_banner -loglevel error -y
            -f lavfi -i testsrc2=size=320x240:rate=15
            -f lavfi -i sine=frequency=${_freq}:sample_rate=16000
            -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -threads 1
            -c:a aac -b:a 32k -ac 1 -output_ts_offset ${_n} -f mpegts ${_out}
    VERBATIM)
  list(APPEND _media_outputs ${_out})
endforeach()
set(_thumb ${KVO_STANDIN_MEDIA_DIR}/thumbnail.jpg)
add_custom_command(OUTPUT ${_thumb}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KVO_STANDIN_MEDIA_DIR}
  COMMAND ${KVO_FFMPEG} -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x180
          -frames:v 1 -q:v 5 ${_thumb}
  VERBATIM)
list(APPEND _media_outputs ${_thumb})
add_custom_target(kvo_standin_media ALL DEPENDS ${_media_outputs})

add_dependencies(kvo_cloud_standin kvo_standin_media)
target_compile_definitions(kvo_cloud_standin PUBLIC KVO_STANDIN_MEDIA_DIR="${KVO_STANDIN_MEDIA_DIR}")
target_link_libraries(kvo_cloud_standin PUBLIC PkgConfig::SODIUM)
