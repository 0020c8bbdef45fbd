# The real program quit by SIGTERM and SIGINT: the cameras' stop, a normal end and the
# quit line. It signs in to the in-process stand-in cloud through KVOClientLogin.
kvo_test(core_quitsignals SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_quitsignals.cpp
         LIBS kvo_core kvo_cloud_standin LABELS gui recovery
         ENV QT_XCB_GL_INTEGRATION=none TIMEOUT 240)
add_dependencies(core_quitsignals KVOClientLogin)
set_tests_properties(core_quitsignals PROPERTIES RESOURCE_LOCK kvo_keychain_account)
if(TARGET kvocamera)
  add_dependencies(core_quitsignals kvocamera)
endif()
