// Frame ring of the CS2 sender: not built yet (the CS2 transport is a placeholder).
#include "vask_internal.h"
