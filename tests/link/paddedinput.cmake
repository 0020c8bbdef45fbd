# Frames that end at an unreadable page, through the recorder and the decoders.
kvo_test(link_paddedinput SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_paddedinput.cpp LIBS kvo_link
         LABELS "recplay;decode;recording" TIMEOUT 300)
kvo_use_test_media(link_paddedinput)
