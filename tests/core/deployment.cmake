kvo_test(test_deployment SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_deployment.cpp LIBS kvo_core)
