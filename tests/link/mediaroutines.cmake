kvo_test(link_mediaroutines SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mediaroutines.cpp LIBS kvo_link
         LABELS media TIMEOUT 300)
kvo_use_test_media(link_mediaroutines)
