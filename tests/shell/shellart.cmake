# The shell's pictures and sheets: compiled in, and the same as the artwork script draws.
kvo_test(shell_shellart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_shellart.cpp
         LIBS kvo_resources Qt5::Gui LABELS shellparts TIMEOUT 180)
