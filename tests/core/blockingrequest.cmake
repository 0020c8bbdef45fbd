# The blocking-request helper: time-out, size cap, quitting thread, body and headers.
kvo_test(core_blockingrequest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_blockingrequest.cpp
         LIBS kvo_core PkgConfig::HTTPLIB LABELS hardening)
