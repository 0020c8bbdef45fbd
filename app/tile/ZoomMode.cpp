/*
 * Defines the one zoom flag shared program-wide, off at start-up.
 */
#include "tile/ZoomMode.h"

bool zoomModeEnabled = false;
