# KVOMessageBox and KVOToolTip, driven through their real buttons and painting.
kvo_test(widgets_kvomessagebox
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kvomessagebox.cpp
  LIBS KVOWidgets Qt5::Widgets
  LABELS gui shell
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
