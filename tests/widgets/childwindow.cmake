# KVOWidget (style sheet loading, wheel signal) and KVOChildWindow (modal loop).
kvo_test(widgets_kvochildwindow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kvochildwindow.cpp
  LIBS KVOWidgets Qt5::Widgets
  LABELS gui
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
