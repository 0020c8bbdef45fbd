/*
 * Holds the counter's one definition, which starts at 0.
 */
#include "tile/RecordingCount.h"

int recordingCount = 0;
