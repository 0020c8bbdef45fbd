# What the user sees, read from the screen: a playing tile's bar in every grid mode, the
# room bar's names, the quit question and the timeline's labels (their contrast), the
# camera name's tool tip, the PIN boxes after a wrong PIN, leaving full screen, the
# storage folder, the contrast of the main window's texts, of the tile's texts over a
# bright picture and of the settings pages, a long name elided. Built twice, on a 1280 x 720 screen and on a 3840 x 2160 one; the
# screenshots go to build/screens/look_<screen>_*.png.
foreach(_screen 720 2160)
  kvo_test(shell_look_${_screen} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_look.cpp
           # Two screens of pages and a nine-tile window: minutes under the sanitizers.
           LIBS kvo_shell kvo_resources LABELS gui look shell TIMEOUT 600
           # The tiles draw through Mesa's software OpenGL as on a user's machine (without
           # it the window shows nothing on the screen). Mesa's driver leaks two small
           # blocks whose callers cannot be unwound; use after free is still caught.
           ENV KVO_SCREENS_DIR=${CMAKE_BINARY_DIR}/screens ASAN_OPTIONS=detect_leaks=0)
  kvo_use_test_media(shell_look_${_screen})
  target_compile_definitions(shell_look_${_screen} PRIVATE KVO_FFMPEG_PROGRAM="${KVO_FFMPEG}")
endforeach()
target_compile_definitions(shell_look_720 PRIVATE KVO_LOOK_SCREEN="1280x720x24" KVO_LOOK_TAG="720")
target_compile_definitions(shell_look_2160 PRIVATE KVO_LOOK_SCREEN="3840x2160x24" KVO_LOOK_TAG="2160")
