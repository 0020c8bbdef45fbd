# Account values and their credential-store entry, through a real Secret Service
# (run inside tests/keychain-session.sh).
kvo_test(core_account SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_accountstore.cpp LIBS kvo_core
         LABELS keychain ENV KVO_SOURCE_DIR=${CMAKE_SOURCE_DIR})
