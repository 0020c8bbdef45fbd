# The log: level filter, file, line ends.
vask_peer_test(log)
