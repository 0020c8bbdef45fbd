# Two small translation files, compiled from the fixtures at build time.
qt5_add_translation(_kvo_langpack_qm
  ${CMAKE_CURRENT_LIST_DIR}/fixtures/langpack_first.ts
  ${CMAKE_CURRENT_LIST_DIR}/fixtures/langpack_second.ts)
kvo_test(core_languagepacks SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_languagepacks.cpp ${_kvo_langpack_qm}
         LIBS kvo_core)
target_compile_definitions(core_languagepacks PRIVATE KVO_TEST_QM_DIR="${CMAKE_CURRENT_BINARY_DIR}")
