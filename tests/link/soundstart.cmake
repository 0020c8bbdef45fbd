# Sound switched on at a sink suspended when idle: a private PulseAudio server of the test
# (not the session's), so it needs no turn at the session's null sink.
kvo_test(link_soundstart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_soundstart.cpp LIBS kvo_link
         LABELS "sound;soundload;catchup" TIMEOUT 200)
# Its private PulseAudio server and the sound bench's do not come up side by side.
set_tests_properties(link_soundstart PROPERTIES RESOURCE_LOCK kvo_private_pulse)
