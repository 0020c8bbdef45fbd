# Request signing against known answers computed by signing_vectors.py, and the
# dropped-RC4 keystream against published RC4 vectors.
kvo_test(cloud_signing SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_signing.cpp LIBS kvo_cloud)
