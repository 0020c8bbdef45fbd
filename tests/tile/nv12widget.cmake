# The OpenGL video surface on Mesa's software OpenGL: levels, a decoded colour-bar clip
# against ffmpeg's own RGB on both layouts, an odd-width picture, log lines, a move
# to another window.
kvo_test(tile_nv12widget SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nv12widget.cpp
         LIBS kvo_tile kvo_resources LABELS tile tilevideo tilemend gui recording TIMEOUT 600
         # Mesa's driver leaks two small blocks whose callers cannot be unwound (no frame
         # pointers), so no suppression names them; use after free is still caught.
         ENV ASAN_OPTIONS=detect_leaks=0)
kvo_use_test_media(tile_nv12widget)
target_compile_definitions(tile_nv12widget PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
