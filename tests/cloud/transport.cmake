# The cloud transport against the stand-in cloud (in-process and as its own
# program) over HTTPS with a certificate made at test time.
kvo_test(cloud_transport SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transport.cpp
         LIBS kvo_cloud kvo_cloud_standin)
add_dependencies(cloud_transport kvo-cloud-standin)
