# The whole program for some minutes with nine cameras of both roads: in the plain, the
# address-checked and the thread-checked trees (label tsan; tsan.supp ignores only what
# Qt, Mesa and the system libraries do themselves, each with its reason). glibc's own heap
# checks watch the plain tree's run (the sanitizers' allocators take their place in the
# others). Mesa draws on the calling thread only, so the thread checker sees the
# program's threads and no driver workers.
kvo_test(soak_ninetiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ninetiles.cpp
         LIBS kvo_shell kvo_cloud_standin LABELS "soak;gui;tsan" TIMEOUT 900
         ENV MALLOC_CHECK_=3 MALLOC_PERTURB_=165 LP_NUM_THREADS=0
             TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
add_dependencies(soak_ninetiles kvocamera KVOClientLogin kvo-camera)
kvo_use_test_media(soak_ninetiles)
# A signed-in program saves the account entry, which other tests use too.
set_tests_properties(soak_ninetiles PROPERTIES RESOURCE_LOCK kvo_keychain_account)
