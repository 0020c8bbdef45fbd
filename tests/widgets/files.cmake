# The library's own copy of the small file helpers, built into the test directly
# (they are not exported from the library), and the library's export surface.
kvo_test(widgets_kvowidgets_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kvowidgets_files.cpp ${CMAKE_SOURCE_DIR}/widgets/kvowidgets_files.cpp
  LIBS Qt5::Core)
target_include_directories(widgets_kvowidgets_files PRIVATE ${CMAKE_SOURCE_DIR}/widgets)
add_dependencies(widgets_kvowidgets_files KVOWidgets)
