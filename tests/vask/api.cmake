# The interface without a camera: argument checks, status gates, queries, cloud replies.
vask_peer_test(api LABELS tsan)
