kvo_test(link_audiothreads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_audiothreads.cpp LIBS kvo_link
         LABELS media tsan TIMEOUT 300
         ENV TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
set_tests_properties(link_audiothreads PROPERTIES RESOURCE_LOCK kvo_null_sink)
