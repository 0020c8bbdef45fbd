# The client road's threads (connect, command, AV, video, RDT, close) against the peer;
# also commands under other wire ids reaching the application (hardening).
vask_peer_test(session LABELS tsan hardening)
