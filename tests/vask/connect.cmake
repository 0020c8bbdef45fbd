# Connect results through the stand-in's controls: IOTC and AV start outcomes, retries, closes.
vask_peer_test(connect LABELS tsan)
