# The English the user reads: every text of the English translation files, checked by
# Debian's spelling checker with its American English dictionary and the program's own
# names (own_words.txt).
kvo_test(install_spelling SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_spelling.cpp
         LIBS Qt5::Core LABELS install)
target_compile_definitions(install_spelling PRIVATE KVO_OWN_WORDS="${CMAKE_CURRENT_LIST_DIR}/own_words.txt")
