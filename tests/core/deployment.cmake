kvo_test(core_deployment SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deployment.cpp LIBS kvo_core)
