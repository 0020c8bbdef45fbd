# PhotoSnapshot (the screenshot toast) and QPixmapUtility::makeRounded.
kvo_test(widgets_photosnapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_photosnapshot.cpp ${CMAKE_SOURCE_DIR}/tests/support/FolderOpener.h
  LIBS KVOWidgets kvo_resources Qt5::Widgets
  LABELS gui widgets shell
  # No GL needed; Mesa's GLX probe leaks under LeakSanitizer.
  ENV QT_XCB_GL_INTEGRATION=none
  TIMEOUT 60)
