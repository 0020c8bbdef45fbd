# What a failed play's code says to the user, in English and Chinese: every code either
# road of the camera link ends a play with has words of its own and keeps its code.
kvo_test(tile_failuretext SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_failuretext.cpp
         LIBS kvo_tile kvo_resources LABELS tile wall)
