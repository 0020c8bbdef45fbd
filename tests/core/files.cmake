# Storage folder, media file names, program folders, folder removal and durations.
kvo_test(core_storage_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_storage_paths.cpp LIBS kvo_core)
