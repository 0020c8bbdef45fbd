# The switches of "setting.ini": the user's file in the working folder before the
# program folder's; kept per user when the program folder cannot be written (the test
# runs itself as "nobody" for that when it runs as root).
kvo_test(core_settingini SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingini.cpp LIBS kvo_core LABELS package)
