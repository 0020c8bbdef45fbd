kvo_test(link_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_audio.cpp LIBS kvo_link
         LABELS "media;linkmend;recording;sound" TIMEOUT 300)
kvo_use_test_media(link_audio)
# Tests that listen on the session's null sink take turns.
set_tests_properties(link_audio PROPERTIES RESOURCE_LOCK kvo_null_sink)
