# The client road's threads (connect, command, AV, video, RDT, close) against the peer.
vask_peer_test(session LABELS tsan)
