# The thread checker's Qt shim does not hide a plain race: planted races are reported,
# and Qt's own hand-overs are not (thread-checked tree only).
if(KVO_TSAN)
  kvo_test(soak_tsanshim SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tsanshim.cpp LIBS Qt5::Core LABELS tsan TIMEOUT 120
           ENV TSAN_OPTIONS=halt_on_error=1:exitcode=66:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
endif()
