kvo_test(link_audiothreads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_audiothreads.cpp LIBS kvo_link
         LABELS media tsan TIMEOUT 300)
set_tests_properties(link_audiothreads PROPERTIES RESOURCE_LOCK kvo_null_sink)
