# The sound queue on a simulated clock: no audio output, no real time.
kvo_test(link_audiodevice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_audiodevice.cpp LIBS kvo_link
         LABELS "sound;media;soundload;catchup" TIMEOUT 120)
