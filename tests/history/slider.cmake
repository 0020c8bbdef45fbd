# The player's seek slider under real mouse presses, moves and releases.
kvo_test(history_slider SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_slider.cpp
         LIBS kvo_history LABELS history gui TIMEOUT 120 ENV QT_XCB_GL_INTEGRATION=none)
