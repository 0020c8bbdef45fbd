# The program's compiled-in resources and the library's: style sheets, icon, the
# waiting animation and the translation files that start-up installs.
kvo_test(widgets_kvo_resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kvo_resources.cpp
  LIBS kvo_resources KVOWidgets Qt5::Widgets
  LABELS gui widgets
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
