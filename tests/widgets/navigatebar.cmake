# MNavigateBar: the sliding window of page buttons, arrows, keys and clicks.
kvo_test(widgets_navigatebar
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_navigatebar.cpp
  LIBS KVOWidgets kvo_resources Qt5::Widgets
  LABELS gui widgets
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
