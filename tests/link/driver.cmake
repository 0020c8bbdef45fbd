kvo_test(link_driver SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_driver.cpp LIBS kvo_link)
