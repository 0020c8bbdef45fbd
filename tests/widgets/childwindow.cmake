# KVOWidget (style sheet loading, wheel signal) and KVOChildWindow (modal loop).
kvo_test(tst_kvochildwindow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kvochildwindow.cpp
  LIBS KVOWidgets Qt5::Widgets
  LABELS gui
  TIMEOUT 60)
