# Test media made by the ffmpeg program at build time (no media is kept in the
# repository). Tests that use it call kvo_use_test_media(<target>): the target then
# waits for the media and gets KVO_TEST_MEDIA_DIR. The clips and what each is for:
#   h264_360p / h265_360p     640x360, 5 s: the common case
#   h264_1080p / h265_1080p   1920x1080, 3 s
#   h264_2160p / h265_2160p   3840x2160, 1 s: the largest picture a camera sends
#   h264_360p_slices          640x360, 2 s, four slices per picture
#   h264_bars_426x240         SMPTE colour bars, 1 s; 426 wide, so chroma rows are 213
#                             bytes (not a multiple of 4)
#   h264_bars_full_426x240    the same bars in full range (yuvj420p), as many IP cameras send
#   h264_bars_<fmt>_426x240   the same bars as 4:2:2, 4:4:4 and 10-bit 4:2:0, and
#   h265_bars_gray_426x240    monochrome (H.265: this x264 has no 4:0:0), which the video
#                             surface's planes cannot carry as they are
#   aac_16k, aac_48k          ADTS tone;  opus_16k_20ms, opus_48k_20ms  Ogg Opus tone
#   alaw_8k, alaw_16k         raw A-law tone;  ulaw_8k, ulaw_16k  raw mu-law tone
# Each video clip <name>.h264/.h265 has <name>.<ext>.idx: "size key pts_ms" per access unit.
find_program(KVO_FFMPEG ffmpeg REQUIRED)
find_program(KVO_FFPROBE ffprobe REQUIRED)
set(KVO_TEST_MEDIA_DIR ${CMAKE_BINARY_DIR}/test-media)
set(_kvo_mk ${CMAKE_SOURCE_DIR}/tests/media/make_media.sh)
set(_kvo_media)
function(_kvo_media file)
  set(_out ${KVO_TEST_MEDIA_DIR}/${file})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KVO_TEST_MEDIA_DIR}
    COMMAND ${_kvo_mk} ${KVO_FFMPEG} ${KVO_FFPROBE} ${_out} ${ARGN}
    DEPENDS ${_kvo_mk} VERBATIM)
  set(_kvo_media ${_kvo_media} ${_out} PARENT_SCOPE)
endfunction()
foreach(_c h264 h265)
  _kvo_media(${_c}_360p.${_c} video ${_c} 640x360 5)
  _kvo_media(${_c}_1080p.${_c} video ${_c} 1920x1080 3)
  _kvo_media(${_c}_2160p.${_c} video ${_c} 3840x2160 1)
endforeach()
_kvo_media(h264_360p_slices.h264 video h264 640x360 2 4)
_kvo_media(h264_bars_426x240.h264 video h264 426x240 1 1 smptebars)
_kvo_media(h264_bars_full_426x240.h264 video h264 426x240 1 1 smptebars yuvj420p)
foreach(_f yuv422p yuv444p yuv420p10le)
  _kvo_media(h264_bars_${_f}_426x240.h264 video h264 426x240 1 1 smptebars ${_f})
endforeach()
_kvo_media(h265_bars_gray_426x240.h265 video h265 426x240 1 1 smptebars gray)
_kvo_media(aac_16k.aac aac 16000 2)
_kvo_media(aac_48k.aac aac 48000 2)
_kvo_media(opus_16k_20ms.opus opus 16000 2 20)
_kvo_media(opus_48k_20ms.opus opus 48000 2 20)
_kvo_media(alaw_8k.alaw alaw 8000 2)
_kvo_media(alaw_16k.alaw alaw 16000 2)
_kvo_media(ulaw_8k.ulaw ulaw 8000 2)
_kvo_media(ulaw_16k.ulaw ulaw 16000 2)
add_custom_target(kvo_test_media ALL DEPENDS ${_kvo_media})

function(kvo_use_test_media target)
  add_dependencies(${target} kvo_test_media)
  target_compile_definitions(${target} PRIVATE KVO_TEST_MEDIA_DIR="${KVO_TEST_MEDIA_DIR}")
endfunction()
