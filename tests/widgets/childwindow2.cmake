# KVOChildWindow2: sizes, close button and system close, dragging, repeated runs.
kvo_test(widgets_kvochildwindow2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kvochildwindow2.cpp
  LIBS KVOWidgets Qt5::Widgets
  LABELS gui widgets tilemend
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
