# The tile controls' pictures and menu sheet: compiled in and the same as the artwork script draws.
kvo_test(tile_tileart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tileart.cpp
         LIBS kvo_resources Qt5::Gui LABELS tile tilecontrols TIMEOUT 180)
