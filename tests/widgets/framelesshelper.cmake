# FramelessHelper: edge cursors and resizing a shown frameless window by its edges.
kvo_test(widgets_framelesshelper
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_framelesshelper.cpp
  LIBS KVOWidgets Qt5::Widgets
  LABELS gui widgets
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
