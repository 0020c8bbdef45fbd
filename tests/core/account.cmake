# Account values and their credential-store entry, through a real Secret Service
# (run inside tests/keychain-session.sh).
kvo_test(core_accountstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_accountstore.cpp LIBS kvo_core
         LABELS keychain ENV KVO_SOURCE_DIR=${CMAKE_SOURCE_DIR})
# The credential store is one per session: tests that use the entry "account" take turns.
set_tests_properties(core_accountstore PROPERTIES RESOURCE_LOCK kvo_keychain_account)
