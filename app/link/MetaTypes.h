#pragma once
// The records that travel in queued signals between the camera threads and the GUI,
// registered under their own names once at start-up.
void registerMetaTypes();
