# The device role (kvo-camera) end to end over both transports.
vask_e2e_test(device LABELS tsan ENV KVO_P2P_ALIVE_MS=3000)
