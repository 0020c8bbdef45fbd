#pragma once
// The number of tiles recording now, never below 0; the close and sign-out
// questions name a running recording. GUI thread only.
extern int recordingCount;
