# ImagesLabel, VuAntimationWidget, MLabel and VuDateButton on shown windows.
kvo_test(widgets_labels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_labels.cpp
  LIBS KVOWidgets Qt5::Widgets
  LABELS gui widgets
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
