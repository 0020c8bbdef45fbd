# Several sessions at once to several cameras, and a camera's session limit.
vask_e2e_test(multi LABELS tsan)
