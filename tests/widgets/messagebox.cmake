# KVOMessageBox and KVOToolTip, driven through their real buttons and painting.
kvo_test(tst_kvomessagebox
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_kvomessagebox.cpp
  LIBS KVOWidgets Qt5::Widgets
  LABELS gui
  TIMEOUT 60)
