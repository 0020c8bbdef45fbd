# What goes over the wire: commands, media and RDT, byte for byte.
vask_peer_test(wire)
