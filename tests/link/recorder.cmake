# Its readers take minutes on a busy machine: it runs as four tests, each a quarter of it.
kvo_test(link_recorder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recorder.cpp LIBS kvo_link
         LABELS media recording TIMEOUT 600 SHARDS 4)
kvo_use_test_media(link_recorder)
target_compile_definitions(link_recorder PRIVATE KVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
