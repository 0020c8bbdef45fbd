# The TUTK road without a camera: timeline parsing, IO-control payloads, command bodies.
kvo_test(link_tutk SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tutk.cpp
         LIBS kvo_link PkgConfig::SODIUM LABELS tutk)
