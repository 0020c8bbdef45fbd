# Every #include in app/, widgets/, libvask/, platform/ and sim/ against the layer order
# (layer_rules.py); the script first shows that planted wrong-way includes fail it.
add_test(NAME layers_includes
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/tst_includes.py ${CMAKE_SOURCE_DIR})
set_tests_properties(layers_includes PROPERTIES LABELS hardening TIMEOUT 60)
